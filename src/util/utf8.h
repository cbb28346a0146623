// UTF-8 checks for text that comes from outside: logs, arguments, tool output.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);

}  // namespace kestrova
