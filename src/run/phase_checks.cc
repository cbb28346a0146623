/*
 * Judges a finished phase by the node's exit and its peak memory, marking the record in ctx.phases
 * failed in place.
 */
#include "run/phase_checks.h"

#include <fmt/format.h>

#include "util/say.h"

namespace kestrova {

std::optional<std::string> over_budget(const Phase& phase, uint64_t budget_bytes) {
  const double peak_mb = phase.detail.hwm_mb.value_or(phase.peak_rss_mb);
  // Bytes become MiB to match the peak: 536870912 gives 512.0, and a peak of exactly 512.0 still
  // passes.
  const double budget_mb = static_cast<double>(budget_bytes) / (1024.0 * 1024.0);
  if (peak_mb <= budget_mb) return std::nullopt;
  return fmt::format("[{}] peak {:.1f} MiB{} is over the node's memory budget of {:.1f} MiB", phase.name, peak_mb,
                     phase.detail.hwm_mb ? "" : " (sampled)", budget_mb);
}

void say_whether_budget_checked(const RunContext& ctx) {
  if (ctx.valgrind) say("the memory budget is not checked: under valgrind the node's memory is partly valgrind's");
}

void check_phase(const Args& args, RunContext& ctx, size_t phases_before) {
  // A phase may append nothing, as load does without a rate; back() would then be an earlier
  // phase's record.
  if (ctx.phases.size() == phases_before) return;
  Phase& phase = ctx.phases.back();
  if (ctx.node->exited()) {
    phase.end_rss_mb = 0;
    phase.failed = true;
  }
  if (ctx.valgrind) return;
  if (auto why = over_budget(phase, args.budget_bytes)) {
    say("{}", *why);
    phase.failed = true;
  }
}

}  // namespace kestrova
