#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "main/instruction_count.h"
#include "main/measure.h"
#include "main/phases.h"
#include "main/progress.h"
#include "rpc/queries.h"
#include "util/interrupt.h"
#include "util/results_format.h"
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

// a + b, held at INT64_MAX or INT64_MIN rather than overflowing.
int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

// Why polling the node any further is pointless, if it is.
std::optional<std::string> node_gone(RunContext& ctx) {
  if (auto given_up = kestrova::given_up(*ctx.channel)) {
    return given_up->why == GivenUp::Why::kSilent ? "the node is not answering" : "the node keeps failing";
  }
  if (auto status = ctx.node->exited()) return "the node " + describe(*status);
  return std::nullopt;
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
  // Under valgrind the wait is for every episode (and counting instructions,
  // then for the node to go idle), so each run's figures hold the same work.
  const int64_t target = ctx.valgrind ? static_cast<int64_t>(std::min<uint64_t>(args.n, INT64_MAX))
                                      : enrich_target(args.n);
  const uint64_t stall_s = args.enrich_stall_s > UINT64_MAX / timings.enrich_stall_scale
                               ? UINT64_MAX
                               : args.enrich_stall_s * timings.enrich_stall_scale;
  const auto deadline = deadline_after(clock.start(), args.enrich_timeout_s);
  // The last whole pass's count, or what a pass cut short had counted when
  // that is more: counts only add up.
  int64_t committed = 0, best = 0;
  Clock::time_point last_progress = clock.start();
  auto stalled = [&] { return seconds_since(last_progress) > static_cast<double>(stall_s); };
  auto timed_out = [&] { return deadline && Clock::now() >= *deadline; };
  // The interrupt holds between the calls of a pass; so do the limits once
  // a pass runs longer than a poll (thousands of groups), so a short pass is
  // judged whole, as it always was.
  auto cut_short = [&](Clock::time_point pass_start) {
    if (interrupted()) return true;
    return Clock::now() - pass_start >= timings.enrich_poll && (stalled() || timed_out());
  };
  // A long pass whose running total has reached the target needs no more
  // groups: counts only add up.
  auto long_pass_done = [&](Clock::time_point pass_start, int64_t total) {
    return Clock::now() - pass_start >= timings.enrich_poll && total >= target;
  };

  // Set when the wait ends because the node cannot be asked any more, or
  // answered what cannot be true.
  bool gone = false, failed = false;
  Progress progress("[enrich]", "committed", args.n);
  for (;;) {
    int64_t total = 0;
    bool whole = true;
    const Clock::time_point pass_start = Clock::now();
    for (uint64_t k = 0; k < ctx.group_list.size(); ++k) {
      const std::string group = ctx.group_list[k];
      if (cut_short(pass_start) || long_pass_done(pass_start, total)) {
        whole = false;
        break;
      }
      auto count = episodic_count(*ctx.channel, group, timings.retry, &episodic_calls);
      if (auto why = node_gone(ctx)) {
        say("[enrich] {}; not waiting for enrichment", *why);
        gone = true;
      } else if (!count) {
        if (!interrupted()) say("[enrich] the node rejected the count query: {}", count.error());
        failed = !interrupted();
      } else if (*count < 0) {
        say("[enrich] the node counted {} committed episodes in {}", *count, group);
        failed = true;
      } else {
        total = saturating_add(total, *count);
        continue;
      }
      whole = false;
      break;
    }
    // A pass cut short still counted that many at least: the node that died
    // mid-pass is recorded with what it last said.
    committed = whole ? total : std::max(committed, total);
    if (interrupted() || gone || failed || committed >= target) break;
    if (committed > best) {
      best = committed;
      last_progress = Clock::now();
    }
    if (stalled()) {
      say("[enrich] stalled at {}/{} (no progress for {}s)", committed, args.n, stall_s);
      break;
    }
    if (timed_out()) {
      say("[enrich] timed out at {}/{}", committed, args.n);
      break;
    }
    say("[enrich] {}/{} committed\xe2\x80\xa6", committed, args.n);
    progress.update(static_cast<uint64_t>(committed));
    if (!pause_for(timings.enrich_poll)) break;
  }

  const bool counting = ctx.valgrind && ctx.valgrind->tool == ValgrindTool::kCallgrind;
  if (counting && committed >= target && !interrupted() && !gone && !failed) {
    const bool idle = wait_until_idle(ctx, timings.idle_pause, [&] { return interrupted() || stalled() || timed_out(); });
    if (!idle && !interrupted()) say("[enrich] the node was still busy when the wait ended");
  }

  // The entities are counted whatever ended the wait, under the same limits.
  int64_t entities = 0;
  const Clock::time_point entities_start = Clock::now();
  for (uint64_t k = 0; k < ctx.group_list.size(); ++k) {
    const std::string group = ctx.group_list[k];
    if (gone || failed || cut_short(entities_start)) break;
    auto count = entity_count(*ctx.channel, group, timings.retry, &entity_calls);
    if (!count) break;  // its line is printed; the count is not the phase's verdict
    if (*count < 0) say("[enrich] the node counted {} entities in {}", *count, group);
    entities = saturating_add(entities, *count);
  }
  const bool nothing_committed = committed == 0 && target > 0;
  Phase phase = clock.finish({.name = "enrich",
                              .extras = {{"episodic_committed", committed}, {results_format::kTarget, target}, {"entities", entities}},
                              .failed = nothing_committed || failed});
  if (nothing_committed && !interrupted() && !gone && !failed) {
    say("[enrich] nothing committed \xe2\x80\x94 the stub/embedder path is broken");
  }
  // The duration covers everything up to the record.
  phase.duration_s = seconds_since(clock.start());
  phase.detail.calls = {{"episodic_count", std::move(episodic_calls)}, {"entity_count", std::move(entity_calls)}};
  ctx.phases.push_back(std::move(phase));
}

}  // namespace kestrova
