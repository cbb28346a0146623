// The workload a run does unless told otherwise: the harness's option
// defaults, and what kestrova-report leaves out of a tracker series' name.
#pragma once

#include <cstdint>

namespace kestrova::run_defaults {

inline constexpr uint64_t kEpisodes = 2000;
inline constexpr uint64_t kQueries = 200;
inline constexpr uint64_t kBudgetBytes = 2147483648ULL;

}  // namespace kestrova::run_defaults
