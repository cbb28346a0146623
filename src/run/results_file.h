// The results: the JSON document written to --out and the phase table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/phase.h"

namespace kestrova {

// `text` as a JSON string literal, quotes included.
std::string json_string(std::string_view text);

// `value` in fixed-point notation with `precision` decimals, rounded on the
// exact binary value (0.05 gives 0.1, 0.25 gives 0.2).
std::string fixed(double value, int precision);

// The revision being measured: $GITHUB_SHA, else `git rev-parse HEAD` in the
// working directory, else "unknown". Never fails.
std::string commit_id();

// The whole results document, ending in a newline.
std::string build_json(const std::vector<Phase>& phases, uint64_t budget_bytes);

// The phase table as the pieces `print_table` writes, one write each.
std::vector<std::string> table_pieces(const std::vector<Phase>& phases, uint64_t budget_bytes);

// Writes the phase table to standard error.
void print_table(const std::vector<Phase>& phases, uint64_t budget_bytes);

}  // namespace kestrova
