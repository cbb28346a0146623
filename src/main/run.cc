#include "main/run.h"

#include <csignal>
#include <fstream>

#include "main/phases.h"
#include "main/report.h"
#include "main/setup.h"
#include "util/interrupt.h"
#include "util/os_error.h"
#include "util/say.h"

namespace kestrova {
namespace {

constexpr int kSetupFailed = 2;

using Step = bool (*)(const Args&, const RunTimings&, RunContext&);
using PhaseStep = void (*)(const Args&, const RunTimings&, RunContext&);

constexpr Step kSetup[] = {
    resolve_server_bin, check_out_path,    provide_data_dir, fix_log_path,      seed_model_cache,  start_stub,
    pick_node_address,  start_sampler,     launch_node,     connect_to_node,   configure_node,
    wait_for_pipeline,  wait_for_embedder, make_groups_and_tag,
};

constexpr PhaseStep kPhases[] = {phase_ingest, phase_enrich, phase_search, phase_restart};

int interrupted_status() {
  int signal = interrupted();
  say("interrupted by {}; stopping", signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal");
  return 128 + signal;
}

// Writes the results file and prints the table; false when the file could
// not be written.
bool write_report(const Args& args, const RunContext& ctx) {
  std::ofstream file(args.out, std::ios::binary | std::ios::trunc);
  if (file) file << build_json(ctx.phases, args.budget_bytes);
  if (file) file.close();
  if (file) {
    say("wrote {}", args.out.string());
  } else {
    say("cannot write {}: {}", args.out.string(), error_text(errno));
  }
  print_table(ctx.phases, args.budget_bytes);
  return static_cast<bool>(file);
}

}  // namespace

int run(const Args& args, const RunTimings& timings) {
  RunContext ctx;
  for (Step step : kSetup) {
    bool ok = step(args, timings, ctx);
    if (interrupted()) return interrupted_status();
    if (!ok) return kSetupFailed;
  }
  for (PhaseStep phase : kPhases) {
    phase(args, timings, ctx);
    if (interrupted()) return interrupted_status();
  }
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
