#include <algorithm>
#include <expected>
#include <optional>

#include "child/log_tail.h"
#include "format/keys.h"
#include "format/phases.h"
#include "rpc/queries.h"
#include "run/heap_profile.h"
#include "run/measure.h"
#include "run/phases.h"
#include "util/duration.h"
#include "util/interrupt.h"
#include "util/loopback.h"
#include "util/saturating.h"
#include "util/say.h"

namespace kestrova {
namespace {

using Clock = std::chrono::steady_clock;

int64_t whole_ms(Clock::duration elapsed) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

// When the relaunched node first answered the probe: as the probes every
// poll saw it, and as those at the coarse cadence, every `stride`-th of
// them, saw it. Unset when it did not serve.
struct Served {
  std::optional<Clock::time_point> finely, coarsely;
};

// Probes on a schedule of one every `poll` from now until the node has
// answered a probe of the coarse cadence, the limit passes or the node has
// exited. A probe whose slot has passed (a slow answer) is not made up.
Served wait_serving(const Channel& channel, Node& node, Clock::time_point deadline, std::chrono::milliseconds poll,
                    uint64_t stride, CallStats& probes) {
  Served served;
  const Clock::time_point first = Clock::now();
  for (uint64_t slot = 0;;) {
    if (Clock::now() >= deadline || node.exited()) return served;
    const bool coarse = slot % stride == 0;
    // Once the node has answered, only the coarse cadence's probe is left.
    if (!served.finely || coarse) {
      if (is_serving(channel, &probes)) {
        const Clock::time_point now = Clock::now();
        if (!served.finely) served.finely = now;
        if (coarse) {
          served.coarsely = now;
          return served;
        }
      }
    }
    const auto since = Clock::now() - first;
    slot = static_cast<uint64_t>(since / poll) + 1;
    if (!pause_for(first + slot * poll - Clock::now())) return served;
  }
}

// The committed episodes the relaunched node counts, with the enrich phase's
// query, group by group until it has counted `wanted` (counts only add up,
// and --groups may be far more than can be asked in time), or why they
// cannot be had by `deadline`.
std::expected<int64_t, std::string> committed_after_relaunch(const Channel& channel, const RunTimings& timings,
                                                             const GroupList& groups, int64_t wanted,
                                                             Clock::time_point deadline, CallStats& calls) {
  int64_t total = 0;
  for (uint64_t k = 0; k < groups.size() && total < wanted && !interrupted(); ++k) {
    if (Clock::now() >= deadline) return std::unexpected("not counted within " + limit_text(timings.serving_limit));
    auto count = episodic_count(channel, groups[k], timings.retry, &calls);
    if (!count) return std::unexpected(count.error());
    total = saturating_add(total, std::max<int64_t>(*count, 0));
  }
  return total;
}

// What enrich counted committed, if it ran.
std::optional<int64_t> committed_in_enrich(const std::vector<Phase>& phases) {
  for (const Phase& phase : phases) {
    if (phase.name != format::kEnrichPhase) continue;
    for (const auto& [key, value] : phase.extras) {
      if (key == format::kEpisodicCommitted) return value;
    }
  }
  return std::nullopt;
}

}  // namespace

void phase_restart(const Args& args, const RunTimings& timings, RunContext& ctx) {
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
  begin_trace(ctx);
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

  Served served;
  CallStats probes, counts;
  Node& node = *ctx.node;
  // With --detail the probes come ten times as often, for a time to serving
  // fine enough to see a change under the coarse cadence; the results file
  // keeps the coarse cadence's figure.
  const auto poll = args.detail ? timings.serving_fine_poll : timings.serving_poll;
  const uint64_t stride = args.detail ? std::max<uint64_t>(timings.serving_poll / timings.serving_fine_poll, 1) : 1;
  auto channel = connect(loopback_text(ctx.node_port), timings.connect_limit, timings.call_limit, kConnectPause,
                         [&] { return node.exited().has_value(); });
  if (channel) served = wait_serving(*channel, node, relaunched_at + timings.serving_limit, poll, stride, probes);
  bool serving = served.coarsely.has_value();
  const int64_t time_to_serving_ms = whole_ms(served.coarsely.value_or(Clock::now()) - relaunched_at);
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
  // Serving is not enough: the relaunched node must still hold what was
  // committed before the stop.
  // When enrich counted none, none can have been lost.
  std::optional<int64_t> committed;
  const int64_t before = committed_in_enrich(ctx.phases).value_or(0);
  if (serving && before > 0) {
    if (auto counted = committed_after_relaunch(*channel, timings, ctx.group_list, before,
                                                relaunched_at + timings.serving_limit, counts)) {
      committed = *counted;
      if (*committed < before) {
        say("[restart] the relaunched node counts {} committed episodes, {} before the stop", *committed, before);
        serving = false;
      }
    } else if (!interrupted()) {
      say("[restart] cannot count the relaunched node's committed episodes: {}", counted.error());
      serving = false;
    }
  }
  Phase phase = clock.finish(
      {.name = format::kRestartPhase, .extras = {{format::kTimeToServing, time_to_serving_ms}}, .failed = !serving});
  phase.detail.calls = {{format::kServingProbeCalls, std::move(probes)}, {format::kEpisodicCountCalls, std::move(counts)}};
  if (committed) phase.detail.counts.emplace_back(format::kEpisodicCommitted, *committed);
  if (served.finely && args.detail) {
    phase.detail.counts.emplace_back(format::kTimeToServing, whole_ms(*served.finely - relaunched_at));
  }
  ctx.phases.push_back(std::move(phase));
}

}  // namespace kestrova
