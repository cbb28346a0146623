#include <algorithm>
#include <optional>
#include <string>

#include "main/measure.h"
#include "main/phases.h"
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

// Why polling the node any further is pointless, if it is.
std::optional<std::string> node_gone(RunContext& ctx) {
  if (is_silent(*ctx.channel)) return "the node is not answering";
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
  PhaseClock clock(*ctx.sampler);
  const int64_t target = enrich_target(args.n);
  const auto deadline = deadline_after(clock.start(), args.enrich_timeout_s);
  int64_t committed = 0, best = 0;
  Clock::time_point last_progress = clock.start();

  std::optional<std::string> gone;
  for (;;) {
    committed = 0;
    for (const std::string& group : ctx.group_list) {
      committed += episodic_count(*ctx.channel, group, timings.retry);
      if ((gone = node_gone(ctx))) break;
    }
    if (interrupted()) break;
    if (gone) {
      say("[enrich] {}; not waiting for enrichment", *gone);
      break;
    }
    if (committed >= target) break;
    if (committed > best) {
      best = committed;
      last_progress = Clock::now();
    } else if (seconds_since(last_progress) > static_cast<double>(args.enrich_stall_s)) {
      say("[enrich] stalled at {}/{} (no progress for {}s)", committed, args.n, args.enrich_stall_s);
      break;
    }
    if (deadline && Clock::now() >= *deadline) {
      say("[enrich] timed out at {}/{}", committed, args.n);
      break;
    }
    say("[enrich] {}/{} committed\xe2\x80\xa6", committed, args.n);
    if (!pause_for(timings.enrich_poll)) break;
  }

  int64_t entities = 0;
  for (const std::string& group : ctx.group_list) {
    if (interrupted() || gone) break;
    entities += entity_count(*ctx.channel, group, timings.retry);
  }
  const bool nothing_committed = committed == 0 && target > 0;
  Phase phase = clock.finish({.name = "enrich",
                              .extras = {{"episodic_committed", committed}, {results_format::kTarget, target}, {"entities", entities}},
                              .failed = nothing_committed});
  if (nothing_committed && !interrupted() && !gone) say("[enrich] nothing committed \xe2\x80\x94 the stub/embedder path is broken");
  // The duration covers everything up to the record.
  phase.duration_s = seconds_since(clock.start());
  ctx.phases.push_back(std::move(phase));
}

}  // namespace kestrova
