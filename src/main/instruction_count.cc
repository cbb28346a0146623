/*
 * Counts the instructions the node executes in each phase, through callgrind. find_valgrind sets
 * ctx.callgrind, without which start_count and finish_count do nothing; those two go around each
 * phase, the first handing its result to the second. Folding and the summary then work on the
 * finished phases. A count that fails does not stop the run: its reason is stored in the phase.
 * wait_until_idle and keep_profiles use ctx.callgrind unchecked, so they may be called only once
 * it is set.
 */
#include "main/instruction_count.h"

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "util/interrupt.h"
#include "util/os_error.h"
#include "util/say.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// The key a missing count's reason is filed under, and the one count_summary looks it up by.
constexpr std::string_view kFigure = "node_instructions";

// What the node may execute while idle, per pause: its own timers wake it
// now and then (the reference node runs about 5000 blocks a second then),
// and so does vgdb's reading of its counters; at work, even on a crowded
// machine, it runs millions.
constexpr uint64_t kIdleBlocks = 100000;

// Reading the counters can fail once on a crowded machine (vgdb gives up
// waiting for valgrind's answer); a node that is gone fails every time.
constexpr int kStatusAttempts = 3;

// Tries again at once, without a pause, and stops early when the node has exited. If no attempt
// succeeds, the last one's error is returned.
std::expected<uint64_t, std::string> blocks_so_far(RunContext& ctx) {
  auto blocks = executed_blocks(*ctx.callgrind, ctx.node->pid());
  for (int attempt = 1; !blocks && attempt < kStatusAttempts && !ctx.node->exited(); ++attempt) {
    blocks = executed_blocks(*ctx.callgrind, ctx.node->pid());
  }
  return blocks;
}

std::chrono::milliseconds times(std::chrono::milliseconds limit, uint64_t scale) {
  // Dividing the maximum avoids the overflow that multiplying first could cause; a limit too large
  // to scale becomes the maximum. At scale 20, 30 s becomes 600 s. The scale must not be 0.
  const auto most = std::chrono::milliseconds::max().count() / static_cast<int64_t>(scale);
  return limit.count() > most ? std::chrono::milliseconds::max() : limit * static_cast<int64_t>(scale);
}

// Drops the count while filing the reason, so a phase does not end up with both.
void count_missing(Phase& phase, std::string why) {
  phase.detail.instructions.reset();
  phase.detail.missing.emplace_back(kFigure, std::move(why));
}

}  // namespace

// The pointers refer to this function's own copy, so the caller's timings stay as they were. A
// limit added to RunTimings is scaled only if it is listed here.
RunTimings scaled_limits(RunTimings timings, uint64_t scale) {
  for (std::chrono::milliseconds* limit :
       {&timings.connect_limit, &timings.call_limit, &timings.configure.registration_window, &timings.pipeline_limit,
        &timings.embedder_limit, &timings.serving_limit, &timings.node.grace}) {
    *limit = times(*limit, scale);
  }
  return timings;
}

bool find_valgrind(const Args& args, const RunTimings&, RunContext& ctx) {
  if (!args.instructions) return true;
  const char* path = std::getenv("PATH");
  auto callgrind = find_callgrind(path != nullptr ? path : "");
  if (!callgrind) {
    say("--instructions: {}", callgrind.error());
    return false;
  }
  ctx.limit_scale = kValgrindLimitScale;
  say("--instructions: the node runs under {} (callgrind), so the call deadline, the connect and serving limits and "
      "the enrich stall are {} times as long",
      callgrind->version, ctx.limit_scale);
  // Moved only now, because the message above still reads the version from it.
  ctx.callgrind = std::move(*callgrind);
  return true;
}

CountStart start_count(RunContext& ctx) {
  if (!ctx.callgrind) return {};
  // Taken before the phase runs: if the size is the same afterwards, the phase added no record,
  // and finish_count must not write to the one before it.
  const size_t phases_before = ctx.phases.size();
  auto zeroed = callgrind_command(*ctx.callgrind, ctx.node->pid(), "zero");
  // Zeroing twice does no harm.
  for (int attempt = 1; !zeroed && attempt < kStatusAttempts && !ctx.node->exited(); ++attempt) {
    zeroed = callgrind_command(*ctx.callgrind, ctx.node->pid(), "zero");
  }
  return {phases_before, zeroed ? "" : "cannot zero the counters: " + zeroed.error()};
}

void finish_count(RunContext& ctx, const CountStart& start) {
  if (!ctx.callgrind || ctx.phases.size() == start.phases_before) return;
  Phase& phase = ctx.phases.back();
  // Checked before dumping: counters that were not zeroed still hold work done before the phase,
  // so a profile dumped from them would credit that work to this phase.
  if (!start.error.empty()) return count_missing(phase, start.error);
  if (ctx.node->exited()) return count_missing(phase, "the node was not running at the phase's end");
  auto dumped = dump_profile(*ctx.callgrind, ctx.node->pid(), phase.name);
  if (!dumped) return count_missing(phase, "cannot dump the profile: " + dumped.error());
  auto profile = read_callgrind(*dumped);
  if (!profile) return count_missing(phase, "cannot read the profile: " + profile.error());
  phase.detail.instructions = std::move(*profile);
}

void fold_enrich_into_ingest(std::vector<Phase>& phases) {
  Phase* ingest = nullptr;
  Phase* enrich = nullptr;
  for (Phase& phase : phases) {
    if (phase.name == "ingest") ingest = &phase;
    if (phase.name == "enrich") enrich = &phase;
  }
  if (ingest == nullptr || enrich == nullptr) return;
  // Ingest gets the sum only when both were counted. If enrich's count is missing, ingest gives up
  // its own too, since a figure without enrich's share could not be compared with other runs. If
  // ingest has none, it stays without one. In each case enrich ends with no count.
  if (ingest->detail.instructions && enrich->detail.instructions) {
    ingest->detail.instructions = merged({*ingest->detail.instructions, *enrich->detail.instructions});
  } else if (ingest->detail.instructions) {
    count_missing(*ingest, "enrich's share was not counted");
  }
  enrich->detail.instructions.reset();
  enrich->detail.missing.emplace_back(kFigure, "counted with ingest's");
}

// Compares each reading of the running block total with the one before it, so one quiet pause is
// enough. A failed reading ends the loop and is the only outcome reported here; an interrupted
// pause or `give_up` returns false silently.
bool wait_until_idle(RunContext& ctx, std::chrono::milliseconds pause, const std::function<bool()>& give_up) {
  auto before = blocks_so_far(ctx);
  while (before && !give_up()) {
    if (!pause_for(pause)) return false;
    auto after = blocks_so_far(ctx);
    // Readings of 5000000 and then 5090000 differ by 90000, which counts as idle. The threshold
    // does not grow with `pause`: at 5000 blocks a second it covers about 20 seconds of idling.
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
                          phase.name == "ingest" ? " (with enrich)" : "");
      continue;
    }
    // The list also holds reasons for other figures, such as CPU time, which do not belong in this
    // summary.
    for (const auto& [figure, why] : phase.detail.missing) {
      if (figure == kFigure) text += fmt::format("{} not counted ({})", phase.name, why);
    }
  }
  return text;
}

std::optional<std::string> keep_profiles(const RunContext& ctx, const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return file_error("cannot create", dir.string(), ec);
  // If the directory cannot be opened, the iterator equals the end iterator, the body is skipped,
  // and `ec` is reported after the loop. A failed copy stops at that file and leaves those already
  // copied in place.
  for (const auto& entry : fs::directory_iterator(ctx.callgrind->dir, ec)) {
    if (entry.path().extension() != ".callgrind") continue;
    fs::copy_file(entry.path(), dir / entry.path().filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) return file_error("cannot copy", entry.path().string(), ec);
  }
  if (ec) return file_error("cannot list", ctx.callgrind->dir.string(), ec);
  return std::nullopt;
}

fs::path profiles_beside(const fs::path& detail) {
  fs::path dir = detail;
  // Only the last extension is replaced. A document named "run.callgrind" would give its own name
  // back, so its profiles go in "run.callgrind.d".
  dir.replace_extension(".callgrind");
  // A detail document named so itself keeps its name.
  if (dir == detail) dir += ".d";
  return dir;
}

}  // namespace kestrova
