#include "run/instruction_count.h"

#include <fmt/format.h>

#include "child/callgrind.h"
#include "format/phases.h"
#include "util/interrupt.h"
#include "util/say.h"

namespace kestrova {
namespace {

constexpr std::string_view kFigure = "node_instructions";

// What the node may execute while idle, per pause: its own timers wake it
// now and then (the reference node runs about 5000 blocks a second then),
// and so does vgdb's reading of its counters; at work, even on a crowded
// machine, it runs millions.
constexpr uint64_t kIdleBlocks = 100000;

// Reading the counters can fail once on a crowded machine (vgdb gives up
// waiting for valgrind's answer); a node that is gone fails every time.
constexpr int kStatusAttempts = 3;

std::expected<uint64_t, std::string> blocks_so_far(RunContext& ctx) {
  auto blocks = executed_blocks(ctx.valgrind->valgrind, ctx.node->pid());
  for (int attempt = 1; !blocks && attempt < kStatusAttempts && !ctx.node->exited(); ++attempt) {
    blocks = executed_blocks(ctx.valgrind->valgrind, ctx.node->pid());
  }
  return blocks;
}

void count_missing(Phase& phase, std::string why) {
  phase.detail.instructions.reset();
  set_missing(phase.detail, kFigure, std::move(why));
}

}  // namespace

CountStart start_count(RunContext& ctx) {
  const size_t phases_before = ctx.phases.size();
  auto zeroed = monitor_command(ctx.valgrind->valgrind, ctx.node->pid(), "zero");
  // Zeroing twice does no harm.
  for (int attempt = 1; !zeroed && attempt < kStatusAttempts && !ctx.node->exited(); ++attempt) {
    zeroed = monitor_command(ctx.valgrind->valgrind, ctx.node->pid(), "zero");
  }
  return {phases_before, zeroed ? "" : "cannot zero the counters: " + zeroed.error()};
}

void finish_count(RunContext& ctx, const CountStart& start) {
  if (ctx.phases.size() == start.phases_before) return;
  Phase& phase = ctx.phases.back();
  if (!start.error.empty()) return count_missing(phase, start.error);
  if (ctx.node->exited()) return count_missing(phase, "the node was not running at the phase's end");
  auto dumped = dump_profile(ctx.valgrind->valgrind, ctx.node->pid(), phase.name);
  if (!dumped) return count_missing(phase, "cannot dump the profile: " + dumped.error());
  auto profile = read_callgrind(*dumped);
  if (!profile) return count_missing(phase, "cannot read the profile: " + profile.error());
  phase.detail.instructions = std::move(*profile);
}

void fold_enrich_into_ingest(std::vector<Phase>& phases) {
  Phase* ingest = nullptr;
  Phase* enrich = nullptr;
  for (Phase& phase : phases) {
    if (phase.name == format::kIngestPhase) ingest = &phase;
    if (phase.name == format::kEnrichPhase) enrich = &phase;
  }
  if (ingest == nullptr || enrich == nullptr) return;
  if (ingest->detail.instructions && enrich->detail.instructions) {
    ingest->detail.instructions = merged({*ingest->detail.instructions, *enrich->detail.instructions});
  } else if (ingest->detail.instructions) {
    const std::string why = missing_reason(enrich->detail, kFigure);
    count_missing(*ingest, why.empty() ? "enrich's share was not counted"
                                       : fmt::format("enrich's share was not counted ({})", why));
  }
  count_missing(*enrich, "counted with ingest's");
}

bool wait_until_idle(RunContext& ctx, std::chrono::milliseconds pause, const std::function<bool()>& give_up) {
  auto before = blocks_so_far(ctx);
  while (before && !give_up()) {
    if (!pause_for(pause)) return false;
    auto after = blocks_so_far(ctx);
    if (after && *after - *before <= kIdleBlocks) return true;
    before = after;
  }
  if (!before) say("[enrich] cannot tell whether the node is idle: {}", before.error());
  return false;
}

std::string count_summary(const std::vector<Phase>& phases) {
  std::string text;
  for (const Phase& phase : phases) {
    if (!text.empty()) text += ", ";
    if (phase.detail.instructions) {
      text += fmt::format("{} {}{}", phase.name, phase.detail.instructions->instructions,
                          phase.name == format::kIngestPhase ? " (with enrich)" : "");
      continue;
    }
    text += fmt::format("{} not counted ({})", phase.name, missing_reason(phase.detail, kFigure));
  }
  return text;
}

}  // namespace kestrova
