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

// A node's SHA-256 as the outputs show it: its first 12 characters.
std::string_view short_hash(std::string_view hash);

// A commit id as every output shows it: its first 7 characters, cut at a
// character's start whatever the id holds.
std::string_view short_commit(std::string_view id);

// `text` without ASCII white space at either end.
std::string_view trim_ascii(std::string_view text);

}  // namespace kestrova
