// Ways to make the node worse on purpose, to show what a regression of each
// kind looks like to kestrova.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace refnode {

struct Knobs {
  std::chrono::milliseconds ingest_delay{};  // a wait before every AddEpisode answer
  std::chrono::microseconds ingest_spin{};   // CPU burnt before every AddEpisode answer
  std::chrono::microseconds search_delay{};  // a wait before every Search answer
  uint64_t spike_mb = 0;                     // held 50 ms by every 200th AddEpisode
};

// How often an AddEpisode makes the memory spike, and how long it holds it.
inline constexpr uint64_t kSpikeEvery = 200;
inline constexpr std::chrono::milliseconds kSpikeHold{50};

// Keeps this thread busy until it has spent `cpu` of CPU time.
void burn_cpu(std::chrono::microseconds cpu);

// Makes `mib` MiB resident, holds them for `hold`, then gives them back to
// the system. Does nothing when the memory cannot be had.
void spike_memory(uint64_t mib, std::chrono::milliseconds hold);

// What an AddEpisode costs under `knobs`; `added` counts the episodes so far.
void worsen_add_episode(const Knobs& knobs, std::atomic<uint64_t>& added);

}  // namespace refnode
