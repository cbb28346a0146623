// Counting the node's instructions phase by phase (--instructions): the
// node runs under callgrind, whose counters are zeroed as a phase starts
// and dumped as it ends.
#pragma once

#include <cstdint>
#include <vector>

#include "run/phase.h"
#include "run/run_context.h"

namespace kestrova {

// Before a phase: zeroes the node's counters. A failure is kept, to be
// reported with the phase. Only under callgrind.
struct CountStart {
  size_t phases_before = 0;  // a phase that was not asked for adds no record
  std::string error;
};
CountStart start_count(RunContext& ctx);

// After a phase that added its record (the last of ctx.phases): dumps the node's profile and
// records it in the phase, or records why not. Only under callgrind.
void finish_count(RunContext& ctx, const CountStart& start);

// With every phase counted: ingest's figure takes enrich's in, since the
// node enriches in the background while episodes still arrive and how the
// work falls between the two differs from run to run. Enrich keeps none:
// its one reason says so, and what kept its own count from being made goes
// with ingest's.
void fold_enrich_into_ingest(std::vector<Phase>& phases);

// Under callgrind: waits until the node has executed no more than a few basic blocks over
// `pause`, or `give_up` says to stop. Returns false when it could not
// tell (the error is said).
bool wait_until_idle(RunContext& ctx, std::chrono::milliseconds pause, const std::function<bool()>& give_up);

// "ingest 515123456 (with enrich), search 26123456, restart 54123456", or
// what kept a phase from being counted ("search not counted (why)").
std::string count_summary(const std::vector<Phase>& phases);

}  // namespace kestrova
