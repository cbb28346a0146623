// The node under valgrind's callgrind, for --instructions: its set-up, from
// finding valgrind and scaling the limits to keeping the profiles the run
// leaves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "run/args.h"
#include "run/instruction_count.h"
#include "run/run_context.h"

namespace kestrova {

// How much longer every limit that waits on the node is under valgrind,
// which runs it many times slower.
inline constexpr uint64_t kValgrindLimitScale = 20;

// `timings` with the connect, call, configure, readiness, serving and stop
// limits and the enrich stall `scale` times longer, and its limit_scale
// with them; pauses and polls stay as they are.
RunTimings scaled_limits(RunTimings timings, uint64_t scale);

// The run's timings, the one place that decides their scale: `given`, with
// the enrich stall --enrich-stall-s gives, and its limits
// kValgrindLimitScale times longer when the node runs under valgrind, so a
// slow node is not taken for a hung one.
RunTimings run_timings(const Args& args, const RunTimings& given);

// Set-up, before anything starts: finds valgrind and vgdb, says how the
// node runs and warns of a node binary without symbols. Without
// --instructions it does nothing.
bool prepare_valgrind(const Args& args, const RunTimings& timings, RunContext& ctx);

// Set-up, once the data directory is there: makes callgrind's directory in
// it, and records how the node runs under it.
bool make_profile_dir(const Args& args, const RunTimings& timings, RunContext& ctx);

// The committed episodes the enrich phase waits for: counting instructions
// or the heap every one, so that each run's figures hold the same work;
// else enrich_target(args.n).
int64_t enrich_wait_target(const Args& args, const RunContext& ctx);

// Whether the enrich phase, its target reached, also waits for the node to
// go idle: counting instructions, the work the node still does after its
// last commit belongs to the phase.
bool enrich_waits_for_idle(const RunContext& ctx);

// What the node's command starts with: valgrind and callgrind's options;
// nothing without --instructions.
std::vector<std::string> node_wrapper(const RunContext& ctx);

// Before and after each phase: the counters zeroed and dumped. Without
// --instructions they do nothing.
CountStart before_phase(RunContext& ctx);
void after_phase(RunContext& ctx, const CountStart& mark);

// With every phase measured: ingest's count takes enrich's in, and with
// `args.detail` the phases' profiles are copied beside it; the run record
// names where only once they are there.
void finish_valgrind(const Args& args, RunContext& ctx);

// After the table: the line with the phases' counts.
void say_valgrind_figures(const RunContext& ctx);

// Says so when the node binary `node` has no symbol table.
void warn_without_symbols(const std::filesystem::path& node);

// The directory beside the detail document that keeps the profiles of a
// kind: "run.detail.json" keeps ".callgrind" ones in "run.detail.callgrind".
std::filesystem::path profiles_beside(const std::filesystem::path& detail, std::string_view extension);

}  // namespace kestrova
