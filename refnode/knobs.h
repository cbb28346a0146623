// Ways to make the node worse on purpose, to show what a regression of each
// kind looks like to kestrova.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "alarms.h"

namespace refnode {

struct Knobs {
  std::chrono::milliseconds ingest_delay{};  // a wait before every AddEpisode answer
  std::chrono::microseconds ingest_spin{};   // CPU burnt before every AddEpisode answer
  std::chrono::microseconds search_delay{};  // a wait before every Search answer
  uint64_t spike_mb = 0;                     // held 50 ms by every 200th AddEpisode
  // Every `stall_every` all answers pause `stall_length` at once, as a
  // collector or a compaction would make them.
  std::chrono::milliseconds stall_every{}, stall_length{};
  uint64_t ingest_work = 0;                  // hash_rounds over every AddEpisode's text
  uint64_t search_work = 0;                  // hash_rounds over every Search's query
  uint64_t retain_kb = 0;                    // kept on the heap by every AddEpisode until the node stops
  uint64_t churn = 0;                        // short-lived allocations made by every AddEpisode
};

// How often an AddEpisode makes the memory spike, and how long it holds it.
inline constexpr uint64_t kSpikeEvery = 200;
inline constexpr std::chrono::milliseconds kSpikeHold{50};

// Keeps this thread busy until it has spent `cpu` of CPU time.
void burn_cpu(std::chrono::microseconds cpu);

// Makes `mib` MiB resident at once and gives them back to the system from
// `alarms` after `hold`. Does nothing when the memory cannot be had.
void spike_memory(uint64_t mib, std::chrono::milliseconds hold, Alarms& alarms);

// Makes an AddEpisode cost what `knobs` say (`added` counts the episodes so
// far) and returns how long its answer is to be held back.
std::chrono::microseconds worsen_add_episode(const Knobs& knobs, std::atomic<uint64_t>& added, Alarms& alarms);

// When an answer ready at `ready` may leave: then, or at the end of the
// stall it falls in. Stalls begin every `stall_every` after `origin`.
Alarms::Clock::time_point after_stalls(const Knobs& knobs, Alarms::Clock::time_point origin,
                                       Alarms::Clock::time_point ready);

// How large each of the --churn knob's allocations is.
inline constexpr size_t kChurnBytes = 64;

// Allocates and frees `count` blocks of kChurnBytes, one after another.
void churn(uint64_t count);

// Allocates `kib` KiB on the heap and writes every page, so the block is
// resident as well as allocated.
std::unique_ptr<char[]> retain_kb(uint64_t kib);

// The blocks the --retain-kb knob keeps: freed when this goes, which is when
// the node stops.
class RetainedHeap {
 public:
  // Keeps `kib` more KiB. Any thread.
  void keep(uint64_t kib);

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<char[]>> blocks_;
};

// Hashes `text` `rounds` times over: work whose instruction count grows by
// the same amount per round whatever the clock says. Returns the hash, so
// the work cannot be left out.
uint64_t hash_rounds(std::string_view text, uint64_t rounds);

}  // namespace refnode
