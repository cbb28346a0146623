// Quoting, escaping and trimming of outside text.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// `text` in double quotes, with backslash escapes for quotes, backslashes and
// control characters, as error messages show user input and server messages.
std::string quote_text(std::string_view text);

// `text` escaped as the inside of a JSON string: quotes, backslashes and
// control characters (short forms where JSON has them, else \u00XX).
std::string json_escaped(std::string_view text);

// A hash from the runs (a commit, a node's SHA-256) as git shortens a
// commit: its first 12 characters.
std::string_view short_hash(std::string_view hash);

// `text` without ASCII white space at either end.
std::string_view trim_ascii(std::string_view text);

}  // namespace kestrova
