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

// Well-formed `text` without Unicode white space (ASCII's, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at
// either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace kestrova
