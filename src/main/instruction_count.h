// Counting the node's instructions phase by phase (--instructions): the
// node runs under callgrind, whose counters are zeroed as a phase starts
// and dumped as it ends.
#pragma once

#include <cstdint>
#include <vector>

#include "main/args.h"
#include "main/phase.h"
#include "main/run_context.h"

namespace kestrova {

// How much longer every limit that waits on the node is under valgrind,
// which runs it many times slower.
inline constexpr uint64_t kValgrindLimitScale = 20;

// `timings` with the connect, call, configure, readiness, serving and stop
// limits `scale` times longer; pauses and polls stay as they are.
RunTimings scaled_limits(RunTimings timings, uint64_t scale);

// Set-up: finds valgrind for --instructions, says how the limits are
// scaled, and records both. Without the option it does nothing.
bool find_valgrind(const Args& args, const RunTimings& timings, RunContext& ctx);

// Before a phase: zeroes the node's counters. Does nothing without
// callgrind; a failure is kept, to be reported with the phase.
struct CountStart {
  size_t phases_before = 0;  // a phase that was not asked for adds no record
  std::string error;
};
CountStart start_count(RunContext& ctx);

// After a phase that added its record (the last of ctx.phases): dumps the node's profile and
// records it in the phase, or records why not.
void finish_count(RunContext& ctx, const CountStart& start);

// With every phase counted: ingest's figure takes enrich's in, since the
// node enriches in the background while episodes still arrive and how the
// work falls between the two differs from run to run. Enrich keeps none.
void fold_enrich_into_ingest(std::vector<Phase>& phases);

// Waits until the node has executed no more than a few basic blocks over
// `pause`, or `give_up` says to stop. Returns false when it could not
// tell (the error is said).
bool wait_until_idle(RunContext& ctx, std::chrono::milliseconds pause, const std::function<bool()>& give_up);

// "ingest 515123456 (with enrich), search 26123456, restart 54123456", or
// what kept a phase from being counted.
std::string count_summary(const std::vector<Phase>& phases);

// Copies the phases' profiles into `dir` (made if need be). Returns the error text.
[[nodiscard]] std::optional<std::string> keep_profiles(const RunContext& ctx, const std::filesystem::path& dir);

// The directory beside the detail document that keeps the profiles:
// "run.detail.json" keeps them in "run.detail.callgrind".
std::filesystem::path profiles_beside(const std::filesystem::path& detail);

}  // namespace kestrova
