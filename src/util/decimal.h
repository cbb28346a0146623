// Unsigned decimals as the command lines, ps and HTTP headers write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrova {

// Digits with an optional leading "+"; none for anything else, an empty
// text, or a value beyond 64 bits.
std::optional<uint64_t> parse_decimal(std::string_view text);

}  // namespace kestrova
