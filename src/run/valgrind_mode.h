// The node under valgrind, for --instructions (callgrind) and --heap
// (massif): one set-up both modes use, from finding valgrind and scaling
// the limits to keeping the profiles the run leaves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "run/args.h"
#include "run/heap_profile.h"
#include "run/instruction_count.h"
#include "run/run_context.h"

namespace kestrova {

// How much longer every limit that waits on the node is under valgrind,
// which runs it many times slower.
inline constexpr uint64_t kValgrindLimitScale = 20;

// The tool the options ask for, if any.
std::optional<ValgrindTool> valgrind_tool(const Args& args);

// `timings` with the connect, call, configure, readiness, serving and stop
// limits and the enrich stall `scale` times longer, and its limit_scale
// with them; pauses and polls stay as they are.
RunTimings scaled_limits(RunTimings timings, uint64_t scale);

// The run's timings, the one place that decides their scale: `given`, with
// the enrich stall --enrich-stall-s gives, and its limits
// kValgrindLimitScale times longer when the node runs under valgrind, so a
// slow node is not taken for a hung one.
RunTimings run_timings(const Args& args, const RunTimings& given);

// Set-up, before anything starts: finds valgrind and vgdb for the tool
// asked for, says how the node runs and warns of a node binary without
// symbols. Without a tool it does nothing.
bool prepare_valgrind(const Args& args, const RunTimings& timings, RunContext& ctx);

// Set-up, once the data directory is there: makes the tool's directory in
// it, and records how the node runs under the tool.
bool make_profile_dir(const Args& args, const RunTimings& timings, RunContext& ctx);

// The committed episodes the enrich phase waits for: under valgrind every
// one, so that each run's figures hold the same work; else
// enrich_target(args.n).
int64_t enrich_wait_target(const Args& args, const RunContext& ctx);

// Whether the enrich phase, its target reached, also waits for the node to
// go idle: counting instructions, the work the node still does after its
// last commit belongs to the phase.
bool enrich_waits_for_idle(const RunContext& ctx);

// What the node's command starts with: valgrind and the tool's options;
// nothing without a tool.
std::vector<std::string> node_wrapper(const RunContext& ctx);

// What a phase's measuring needs from before it started.
struct PhaseMark {
  CountStart count;
  HeapStart heap;
};

// Before and after each phase: the tool's counters zeroed and dumped, or
// the heap's snapshots taken. Without a tool they do nothing.
PhaseMark before_phase(RunContext& ctx);
void after_phase(RunContext& ctx, const PhaseMark& mark);

// With every phase measured: ingest's count takes enrich's in, and with
// `args.detail` the phases' profiles are copied beside it; the run record
// names where only once they are there.
void finish_valgrind(const Args& args, RunContext& ctx);

// After the table: the line with the phases' figures, and under massif the
// line that says when the heap figures miss most of the node's memory.
void say_valgrind_figures(const RunContext& ctx);

// The directory beside the detail document that keeps the profiles:
// "run.detail.json" keeps them in "run.detail.callgrind" or "run.detail.massif".
std::filesystem::path profiles_beside(const std::filesystem::path& detail, ValgrindTool tool);

}  // namespace kestrova
