/*
 * Drives a run from two tables of function pointers: set-up steps, which can stop it by returning
 * false, and phases, which report failure through their records. All of them work on the one
 * RunContext passed along, so table order decides what a step finds there. The report follows the
 * last phase, and the exit status then comes from the phases' failed flags and from whether the
 * files were written. An early return destroys the context, which releases what it holds.
 */
#include "run/run.h"

#include <csignal>

#include "run/detail.h"
#include "run/heap_profile.h"
#include "run/phase_checks.h"
#include "run/phases.h"
#include "run/results_file.h"
#include "run/setup.h"
#include "run/valgrind_mode.h"
#include "util/interrupt.h"
#include "util/say.h"
#include "util/writable.h"

namespace kestrova {
namespace {

constexpr int kSetupFailed = 2;

using Step = bool (*)(const Args&, const RunTimings&, RunContext&);
using PhaseStep = void (*)(const Args&, const RunTimings&, RunContext&);

constexpr Step kSetup[] = {
    resolve_server_bin, prepare_valgrind,  prepare_heap,      check_out_path,    start_run_record,  provide_data_dir,
    fix_log_path,       make_profile_dir,  make_trace_dir,    seed_model_cache,  start_stub,        pick_node_address,
    start_sampler,      begin_first_trace, launch_node,       connect_to_node,   configure_node,    wait_for_pipeline,
    wait_for_embedder,  make_groups_and_tag,
};

constexpr PhaseStep kPhases[] = {phase_ingest, phase_enrich, phase_search, phase_load, phase_restart};

int interrupted_status() {
  int signal = interrupted();
  say("interrupted by {}; stopping", signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal");
  // The shell's convention for death by signal: SIGINT (2) gives 130, SIGTERM (15) gives 143.
  return 128 + signal;
}

// Writes `text` to `path`, saying which or why not.
bool write_file(const std::filesystem::path& path, const std::string& text) {
  if (auto error = write_whole_file(path, text)) {
    say("cannot write {}: {}", path.string(), *error);
    return false;
  }
  say("wrote {}", path.string());
  return true;
}

// Writes the results file (and the detail document when asked for) and
// prints the table; false when a file could not be written.
bool write_report(const Args& args, RunContext& ctx) {
  const std::string results = build_json(ctx.phases, args.budget_bytes);
  bool written = write_file(args.out, results);
  finish_valgrind(args, ctx);
  if (args.detail) {
    ctx.record.ended = std::chrono::system_clock::now();
    // &= evaluates its right side even when `written` is already false, so the detail document is
    // still tried after the results file failed.
    written &= write_file(*args.detail, build_detail(results, ctx.phases, ctx.sampler->timeline(), ctx.started,
                                                     ctx.record));
  }
  print_table(ctx.phases, args.budget_bytes);
  say_valgrind_figures(ctx);
  say_heap_figures(ctx);
  return written;
}

}  // namespace

int run(const Args& args, const RunTimings& given_timings) {
  const RunTimings timings = run_timings(args, given_timings);
  RunContext ctx;
  for (Step step : kSetup) {
    bool ok = step(args, timings, ctx);
    // Tested before `ok`, so a step that failed because of the signal ends the run with 128 +
    // signal and not as a failed set-up.
    if (interrupted()) return interrupted_status();
    if (!ok) return kSetupFailed;
  }
  say_whether_budget_checked(ctx);
  for (PhaseStep phase : kPhases) {
    const CountStart mark = before_phase(ctx);
    // Marks where this phase's records begin for check_phase(). A phase may add none, as
    // phase_load does without --load-rps, and the size then stays the same.
    const size_t phases_before = ctx.phases.size();
    phase(args, timings, ctx);
    after_phase(ctx, mark);
    check_phase(args, ctx, phases_before);
    // Leaving here skips the report: an interrupted run writes no results file and prints no
    // table.
    if (interrupted()) return interrupted_status();
  }
  finish_heap(args, ctx);
  const bool written = write_report(args, ctx);
  // The node is done for good; an error here changes nothing.
  (void)ctx.node->shutdown();

  for (const Phase& phase : ctx.phases) {
    if (phase.failed) {
      say("FAILED (one or more phases failed)");
      return 1;
    }
  }
  // A run whose results are lost is no success, whatever its phases did.
  return written ? 0 : 1;
}

}  // namespace kestrova
