// Quoting outside text for error messages.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// `text` in double quotes, with backslash escapes for quotes, backslashes and
// control characters, as error messages show user input and server messages.
std::string quote_text(std::string_view text);

}  // namespace kestrova
