// Deterministic synthetic episode texts: the text depends on the episode
// number alone, so every run and machine ingests the same workload.
#pragma once

#include <cstdint>
#include <string>

namespace kestrova {

// The text of episode `i`: "episode {i}: " and words from a fixed vocabulary,
// 1,035 to 8,202 bytes, ending in " .". Makes exactly one allocation.
std::string episode_text(uint64_t i);

}  // namespace kestrova
