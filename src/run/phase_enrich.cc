#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "format/keys.h"
#include "format/phases.h"
#include "rpc/queries.h"
#include "run/instruction_count.h"
#include "run/measure.h"
#include "run/phases.h"
#include "run/progress.h"
#include "run/valgrind_mode.h"
#include "util/interrupt.h"
#include "util/saturating.h"
#include "util/say.h"

namespace kestrova {
namespace {

using Clock = std::chrono::steady_clock;

// Phase start + the limit, or none when that lies beyond what the clock can
// hold (a limit of centuries means no limit).
std::optional<Clock::time_point> deadline_after(Clock::time_point start, uint64_t seconds) {
  constexpr uint64_t kCentury = 100ULL * 365 * 24 * 3600;
  if (seconds > kCentury) return std::nullopt;
  return start + std::chrono::seconds(seconds);
}

double seconds_since(Clock::time_point then) { return std::chrono::duration<double>(Clock::now() - then).count(); }

// Why polling the node any further is pointless, if it is.
std::optional<std::string> node_gone(RunContext& ctx) {
  if (auto given_up = kestrova::given_up(*ctx.channel)) {
    return given_up->why == GivenUp::Why::kSilent ? "the node is not answering" : "the node keeps failing";
  }
  if (auto status = ctx.node->exited()) return "the node " + describe(*status);
  return std::nullopt;
}

// Why polling is pointless, waiting up to the timings' dying grace for the
// node to be seen gone: a count can fail because the node is dying, and it
// closes its sockets a moment before it can be reaped.
std::optional<std::string> node_gone_after_a_failure(RunContext& ctx, const RunTimings& timings) {
  const Clock::time_point deadline = Clock::now() + timings.dying_grace;
  for (;;) {
    if (auto why = node_gone(ctx)) return why;
    if (Clock::now() >= deadline || !pause_for(timings.node.poll)) return std::nullopt;
  }
}

// What ends the wait before its target: no progress for the stall, the
// time-out, and an interrupt.
struct WaitLimits {
  uint64_t stall_s = 0;
  std::optional<Clock::time_point> deadline;
  std::chrono::milliseconds poll;
  Clock::time_point last_progress;

  bool stalled() const { return seconds_since(last_progress) > static_cast<double>(stall_s); }
  bool timed_out() const { return deadline && Clock::now() >= *deadline; }
  // Whether a pass over the groups begun at `pass_start` has run longer than a poll.
  bool long_pass(Clock::time_point pass_start) const { return Clock::now() - pass_start >= poll; }
  // The interrupt holds between the calls of a pass; so do the limits once
  // a pass runs longer than a poll (thousands of groups), so a short pass is
  // judged whole, as it always was.
  bool cut_short(Clock::time_point pass_start) const {
    if (interrupted()) return true;
    return long_pass(pass_start) && (stalled() || timed_out());
  }
};

// Why the wait stopped asking the node: it cannot be asked any more, or it
// answered what cannot be true.
enum class NodeTrouble { kNone, kGone, kFailed };

// One pass over the groups' committed counts.
struct Pass {
  int64_t total = 0;
  bool whole = false;  // every group counted
  NodeTrouble trouble = NodeTrouble::kNone;
};

Pass count_committed(RunContext& ctx, const RunTimings& timings, const WaitLimits& limits, int64_t target,
                     CallStats& calls) {
  Pass pass;
  const Clock::time_point pass_start = Clock::now();
  uint64_t k = 0;
  for (; k < ctx.group_list.size(); ++k) {
    // A long pass whose running total has reached the target needs no more
    // groups: counts only add up.
    if (limits.cut_short(pass_start) || (limits.long_pass(pass_start) && pass.total >= target)) break;
    const std::string group = ctx.group_list[k];
    auto count = episodic_count(*ctx.channel, group, timings.retry, &calls);
    if (auto why = count ? node_gone(ctx) : node_gone_after_a_failure(ctx, timings)) {
      say("[enrich] {}; not waiting for enrichment", *why);
      pass.trouble = NodeTrouble::kGone;
      break;
    }
    if (!count) {
      if (interrupted()) break;
      say("[enrich] the node rejected the count query: {}", count.error());
      pass.trouble = NodeTrouble::kFailed;
      break;
    }
    if (*count < 0) {
      say("[enrich] the node counted {} committed episodes in {}", *count, group);
      pass.trouble = NodeTrouble::kFailed;
      break;
    }
    pass.total = saturating_add(pass.total, *count);
  }
  pass.whole = k == ctx.group_list.size();
  return pass;
}

// What the wait for commits ended with.
struct Wait {
  // The last whole pass's count, or what a pass cut short had counted when
  // that is more: counts only add up.
  int64_t committed = 0;
  NodeTrouble trouble = NodeTrouble::kNone;
};

// Polls the committed counts until they reach `target`, stall, time out,
// or the node is in trouble.
Wait wait_for_commits(const Args& args, const RunTimings& timings, RunContext& ctx, WaitLimits& limits,
                      int64_t target, CallStats& calls) {
  Wait wait;
  int64_t best = 0;
  Progress progress("[enrich]", "committed", args.n);
  for (;;) {
    const Pass pass = count_committed(ctx, timings, limits, target, calls);
    // A pass cut short still counted that many at least: the node that died
    // mid-pass is recorded with what it last said.
    wait.committed = pass.whole ? pass.total : std::max(wait.committed, pass.total);
    wait.trouble = pass.trouble;
    if (interrupted() || wait.trouble != NodeTrouble::kNone || wait.committed >= target) return wait;
    if (wait.committed > best) {
      best = wait.committed;
      limits.last_progress = Clock::now();
    }
    if (limits.stalled()) {
      say("[enrich] stalled at {}/{} (no progress for {}s)", wait.committed, args.n, limits.stall_s);
      return wait;
    }
    if (limits.timed_out()) {
      say("[enrich] timed out at {}/{}", wait.committed, args.n);
      return wait;
    }
    say("[enrich] {}/{} committed\xe2\x80\xa6", wait.committed, args.n);
    progress.update(static_cast<uint64_t>(wait.committed));
    if (!pause_for(timings.enrich_poll)) return wait;
  }
}

// Counting instructions, the work the node still does after its last
// commit belongs to the phase: waits for it to go idle, under the same limits.
void wait_for_idle_node(const RunTimings& timings, RunContext& ctx, const WaitLimits& limits) {
  const bool idle = wait_until_idle(ctx, timings.idle_pause,
                                    [&] { return interrupted() || limits.stalled() || limits.timed_out(); });
  if (!idle && !interrupted()) say("[enrich] the node was still busy when the wait ended");
}

// The entities over the groups, under the same limits as the wait.
int64_t count_entities(const RunTimings& timings, RunContext& ctx, const WaitLimits& limits, CallStats& calls) {
  int64_t entities = 0;
  const Clock::time_point start = Clock::now();
  for (uint64_t k = 0; k < ctx.group_list.size(); ++k) {
    const std::string group = ctx.group_list[k];
    if (limits.cut_short(start)) break;
    auto count = entity_count(*ctx.channel, group, timings.retry, &calls);
    if (!count) break;  // its line is printed; the count is not the phase's verdict
    if (*count < 0) say("[enrich] the node counted {} entities in {}", *count, group);
    entities = saturating_add(entities, *count);
  }
  return entities;
}

// The phase's record, failed when nothing was committed of a target or the
// node answered what cannot be true.
Phase enrich_record(PhaseClock& clock, const Wait& wait, int64_t target, int64_t entities) {
  const bool failed = wait.trouble == NodeTrouble::kFailed;
  const bool nothing_committed = wait.committed == 0 && target > 0;
  Phase phase = clock.finish({.name = format::kEnrichPhase,
                              .extras = {{format::kEpisodicCommitted, wait.committed},
                                         {format::kTarget, target},
                                         {format::kEntities, entities}},
                              .failed = nothing_committed || failed});
  if (nothing_committed && !interrupted() && wait.trouble == NodeTrouble::kNone) {
    say("[enrich] nothing committed \xe2\x80\x94 the stub/embedder path is broken");
  }
  // The duration covers everything up to the record.
  phase.duration_s = seconds_since(clock.start());
  return phase;
}

}  // namespace

int64_t enrich_target(uint64_t n) {
  if (n == 0) return 0;
  const double target = std::max(static_cast<double>(n) * 0.98, 1.0);
  // 2^63 is the first double past INT64_MAX.
  if (target >= 9223372036854775808.0) return INT64_MAX;
  return static_cast<int64_t>(target);
}

void phase_enrich(const Args& args, const RunTimings& timings, RunContext& ctx) {
  say("[enrich] waiting for the pipeline to drain\xe2\x80\xa6");
  PhaseClock clock(*ctx.sampler, ctx.node->pid());
  CallStats episodic_calls, entity_calls;
  const int64_t target = enrich_wait_target(args, ctx);
  WaitLimits limits{.stall_s = timings.enrich_stall_s,
                    .deadline = deadline_after(clock.start(), args.enrich_timeout_s),
                    .poll = timings.enrich_poll,
                    .last_progress = clock.start()};
  const Wait wait = wait_for_commits(args, timings, ctx, limits, target, episodic_calls);
  const bool reached = wait.committed >= target && wait.trouble == NodeTrouble::kNone && !interrupted();
  if (reached && enrich_waits_for_idle(ctx)) wait_for_idle_node(timings, ctx, limits);
  // The entities are counted whatever ended the wait, unless the node is in trouble.
  const int64_t entities =
      wait.trouble == NodeTrouble::kNone ? count_entities(timings, ctx, limits, entity_calls) : 0;
  Phase phase = enrich_record(clock, wait, target, entities);
  phase.detail.calls = {{format::kEpisodicCountCalls, std::move(episodic_calls)},
                        {format::kEntityCountCalls, std::move(entity_calls)}};
  ctx.phases.push_back(std::move(phase));
}

}  // namespace kestrova
