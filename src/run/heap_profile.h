// Attributing the node's heap phase by phase (--heap): the node runs under
// massif, which keeps a detailed snapshot of its heap at every allocation
// it samples; a phase's peak is the largest snapshot inside the phase.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child/massif.h"
#include "child/rss_sampler.h"
#include "profile/massif_file.h"
#include "run/phase.h"
#include "run/run_context.h"

namespace kestrova {

// Before a phase: the node's heap now, whose time opens the phase's window.
// A failure is kept, to be reported with the phase.
struct HeapStart {
  size_t phases_before = 0;  // a phase that was not asked for adds no record
  pid_t pid = 0;
  std::optional<HeapSnapshot> snapshot;
  std::string error;
};
HeapStart start_heap(RunContext& ctx);

// After a phase that added its record (the last of ctx.phases): its heap
// peak and the sites at that peak, or why not; the phase's snapshots are
// kept as `<dir>/<phase>.massif`. A phase that relaunched the node is the
// new node's, from its start.
void finish_heap(RunContext& ctx, const HeapStart& start);

// The phase's peak among `snapshots` (a massif file's, in time order) from
// `from` to `to` in the file's time unit, and `edges` (the snapshots taken
// at its start and end): the largest, the earliest of equals. Null when
// there is none.
const HeapSnapshot* phase_peak(const std::vector<HeapSnapshot>& snapshots, uint64_t from, uint64_t to,
                               const std::vector<const HeapSnapshot*>& edges);

// The address ranges of the node's executable among `files`: those of the
// file `program` names (its path as the node's command gave it, relative to
// `cwd`), or of a file of that name when the path cannot be resolved.
std::vector<AddressRange> executable_ranges(const std::vector<MappedFile>& files, std::string_view program,
                                            const std::filesystem::path& cwd);

// What the heap figures leave out, when they leave out most of the node's memory.
struct UnseenMemory {
  double rss_growth_mb = 0;  // the node's memory from ingest's start to its highest before the restart
  uint64_t heap_peak_bytes = 0;  // the highest heap peak of those phases
};

// The node's memory grew by `min_growth_mb` or more while its heap stayed
// under an eighth of that growth: an allocator massif cannot see, or memory
// mapped directly. `rss_at_start_mb` is the node's memory as ingest began.
// Valgrind's own memory grows too (by 28 MiB in a run of the reference
// node at --n 200), so less growth than the default says nothing.
std::optional<UnseenMemory> unseen_memory(const std::vector<Phase>& phases, double rss_at_start_mb,
                                          double min_growth_mb = 64);

// The node's memory as the phase named "ingest" began, from the sampler's
// readings: the last before its start, or the first after it.
std::optional<double> rss_at_ingest_start_mb(const std::vector<Phase>& phases,
                                             const std::vector<RssReading>& timeline);

// "ingest 5412345, enrich 5499123, search 5502000, restart 3120456", or
// what kept a phase from being measured ("search not measured (why)").
std::string heap_summary(const std::vector<Phase>& phases);

}  // namespace kestrova
