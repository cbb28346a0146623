// UTF-8 checks for text that comes from outside (logs, arguments, tool
// output), and cuts that never split a character.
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

// How many characters `text` holds: its bytes that start one.
size_t character_count(std::string_view text);

// The first `max_chars` characters of `text`; all of it when it has no more.
std::string_view first_characters(std::string_view text, size_t max_chars);

// The longest start of `text` of at most `max_bytes` bytes that ends before
// a character's start; all of it when it is no longer.
std::string_view first_bytes(std::string_view text, size_t max_bytes);

// `text` cut to at most `max_chars` characters, an ellipsis marking a cut.
std::string fit(std::string_view text, size_t max_chars);

}  // namespace kestrova
