#include "child/log_tail.h"
#include "format/keys.h"
#include "format/phases.h"
#include "rpc/queries.h"
#include "run/measure.h"
#include "run/phases.h"
#include "util/duration.h"
#include "util/interrupt.h"
#include "util/loopback.h"
#include "util/say.h"

namespace kestrova {
namespace {

using Clock = std::chrono::steady_clock;

int64_t whole_ms_since(Clock::time_point then) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - then).count();
}

// Polls the readiness probe until it answers, the limit passes or the node
// has exited.
bool wait_serving(const Channel& channel, Node& node, Clock::time_point deadline, std::chrono::milliseconds poll,
                  CallStats& probes) {
  for (;;) {
    if (Clock::now() >= deadline || node.exited()) return false;
    if (is_serving(channel, &probes)) return true;
    if (!pause_for(poll)) return false;
  }
}

}  // namespace

void phase_restart(const Args&, const RunTimings& timings, RunContext& ctx) {
  say("[restart] SIGTERM + relaunch on the same data dir\xe2\x80\xa6");
  PhaseClock clock(*ctx.sampler, ctx.node->pid());
  auto no_relaunch = [&] {
    clock.no_node("the node was not relaunched");
    Phase phase =
        clock.finish({.name = format::kRestartPhase, .extras = {{format::kTimeToServing, -1}}, .failed = true});
    phase.peak_rss_mb = phase.end_rss_mb = 0;
    ctx.phases.push_back(std::move(phase));
  };
  clock.before_stop();
  if (auto stopped = ctx.node->shutdown(); !stopped) say("[restart] shutdown error: {}", stopped.error());
  const std::optional<ExitStatus> stopped = ctx.node->exited();
  // Something the node left would answer in the relaunched node's place.
  if (!loopback_port_free(ctx.node_port)) {
    say("[restart] port {} is still taken after the node stopped; not relaunching", ctx.node_port);
    no_relaunch();
    return;
  }
  if (auto relaunched = ctx.node->restart(); !relaunched) {
    say("[restart] relaunch failed: {}", relaunched.error());
    no_relaunch();
    return;
  }
  ctx.sampler->set_pid(ctx.node->pid());
  const auto relaunched_at = Clock::now();
  if (stopped) {
    clock.relaunched(*stopped, ctx.node->pid());
  } else {
    clock.no_node("the stopped node's CPU time was not reported");
  }

  bool serving = false;
  CallStats probes;
  Node& node = *ctx.node;
  if (auto channel = connect(loopback_text(ctx.node_port), timings.connect_limit, timings.call_limit, kConnectPause,
                             [&] { return node.exited().has_value(); })) {
    serving = wait_serving(*channel, node, relaunched_at + timings.serving_limit, timings.serving_poll, probes);
  }
  const int64_t time_to_serving_ms = whole_ms_since(relaunched_at);
  // Readings before this one may be of the stopping node, or of the new one
  // still loading its data: the phase ends with a reading of the relaunched
  // node, taken as it serves or when the phase gives up on it.
  clock.read_end_now();
  if (!serving && !interrupted()) {
    if (auto status = node.exited()) {
      say("[restart] node {} after the relaunch", describe(*status));
    } else {
      say("[restart] node did not return to serving within {}", limit_text(timings.serving_limit));
    }
    print_log_ends(ctx.log_path);
  }
  Phase phase = clock.finish(
      {.name = format::kRestartPhase, .extras = {{format::kTimeToServing, time_to_serving_ms}}, .failed = !serving});
  phase.detail.calls = {{format::kServingProbeCalls, std::move(probes)}};
  ctx.phases.push_back(std::move(phase));
}

}  // namespace kestrova
