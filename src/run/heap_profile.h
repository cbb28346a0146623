// Attributing the node's heap phase by phase (--heap): each life of the
// node runs with heaptrack's library loaded, its trace interpreted as it
// runs; once the node has stopped, each trace is split at the moments the
// phases began and ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "child/rss_sampler.h"
#include "profile/heap_trace.h"
#include "run/args.h"
#include "run/phase.h"
#include "run/run_context.h"

namespace kestrova {

// Set-up, before anything starts: finds heaptrack, says how the node runs
// and warns of a node binary without symbols. Without --heap it does nothing.
bool prepare_heap(const Args& args, const RunTimings& timings, RunContext& ctx);

// Set-up, once the data directory is there: makes heaptrack's directory in
// it and records the run's heaptrack.
bool make_trace_dir(const Args& args, const RunTimings& timings, RunContext& ctx);

// Right before each launch of the node: says the last life's node has exited and
// starts the next life's recorder, whose clock starts now. A failure is
// said and kept with the life. Without --heap it does nothing.
void begin_trace(RunContext& ctx);

// The set-up step that begins the first life's trace.
bool begin_first_trace(const Args& args, const RunTimings& timings, RunContext& ctx);

// The node's environment entries that load heaptrack; none without --heap.
std::vector<std::string> heap_environment(const RunContext& ctx);

// After the phases: stops the node, waits for each life's trace (up to
// `limit` for its interpreter) and gives each phase its heap figures or why
// not. Each life's counts are its whole trace's, given to its first phase
// (ingest, restart): the node's background work falls between its phases
// differently from run to run, by more than a regression's worth of
// allocations, while a life's count holds to a hundredth of a percent. With `args.detail` the traces are
// copied beside it. Without --heap it does nothing.
void finish_heap(const Args& args, RunContext& ctx,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(60000));

// Where each phase lies on its life's trace clock: a phase that relaunched
// the node is the new life's, from its start; the others the first's.
// `launched` holds each life's start.
struct PhaseWindows {
  std::vector<size_t> life;  // by phase
  std::vector<TraceWindow> windows;  // by phase
};
PhaseWindows phase_windows(const std::vector<Phase>& phases,
                           const std::vector<std::chrono::steady_clock::time_point>& launched);

// What the heap figures leave out, when they leave out most of the node's memory.
struct UnseenMemory {
  double rss_growth_mb = 0;  // the node's memory from ingest's start to its highest before the restart
  uint64_t heap_peak_bytes = 0;  // the highest heap peak of those phases
};

// The node's memory grew by `min_growth_mb` or more while its heap stayed
// under an eighth of that growth: an allocator heaptrack cannot see, or
// memory mapped directly. `rss_at_start_mb` is the node's memory as ingest began.
std::optional<UnseenMemory> unseen_memory(const std::vector<Phase>& phases, double rss_at_start_mb,
                                          double min_growth_mb = 64);

// The node's memory as the phase named "ingest" began, from the sampler's
// readings: the last before its start, or the first after it.
std::optional<double> rss_at_ingest_start_mb(const std::vector<Phase>& phases,
                                             const std::vector<RssReading>& timeline);

// "ingest 5412345, enrich 5499123, search 5502000, restart 3120456", or
// what kept a phase from being measured ("search not measured (why)").
std::string heap_summary(const std::vector<Phase>& phases);

// After the table: the line with the phases' peaks, and the line that says
// when the heap figures miss most of the node's memory. Only with --heap.
void say_heap_figures(const RunContext& ctx);

}  // namespace kestrova
