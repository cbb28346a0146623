/*
 * Runs the node under callgrind when instructions are to be counted, and otherwise leaves the run
 * as it is. prepare_valgrind sets the context's valgrind member, and that member, not the option,
 * is what the later functions test. make_profile_dir must follow it and precede the node's launch,
 * because the wrapper command is built from the options it records. After the phases,
 * finish_valgrind adjusts the counts and keeps the profiles, and must run before the summary line
 * is printed.
 */
#include "run/valgrind_mode.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "child/callgrind.h"
#include "profile/elf_symbols.h"
#include "run/phases.h"
#include "util/os_error.h"
#include "util/say.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExtension = ".callgrind";

std::chrono::milliseconds times(std::chrono::milliseconds limit, uint64_t scale) {
  // Dividing first finds the largest limit that still fits, since signed overflow would be
  // undefined. Longer limits stick at the maximum; 10000 ms at scale 20 gives 200000 ms. `scale`
  // must not be 0.
  const auto most = std::chrono::milliseconds::max().count() / static_cast<int64_t>(scale);
  return limit.count() > most ? std::chrono::milliseconds::max() : limit * static_cast<int64_t>(scale);
}

uint64_t times(uint64_t value, uint64_t scale) { return value > UINT64_MAX / scale ? UINT64_MAX : value * scale; }

// Copies the phases' profiles from callgrind's directory into `dir` (made
// if need be). Returns the error text.
std::optional<std::string> keep_profiles(const ValgrindMode& mode, const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return file_error("cannot create", dir.string(), ec);
  for (const auto& entry : fs::directory_iterator(mode.valgrind.dir, ec)) {
    // Other files callgrind's directory may hold are left behind.
    if (entry.path().extension() != kExtension) continue;
    fs::copy_file(entry.path(), dir / entry.path().filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) return file_error("cannot copy", entry.path().string(), ec);
  }
  // If the directory could not be opened, the loop above never ran and its error shows up only
  // here.
  if (ec) return file_error("cannot list", mode.valgrind.dir.string(), ec);
  return std::nullopt;
}

}  // namespace

void warn_without_symbols(const fs::path& node) {
  // A script says nothing of the binary it runs.
  auto symbols = has_symbols(node);
  // Only a definite "no symbols" warns; a file that could not be judged passes in silence.
  if (symbols && !*symbols) {
    say("the node binary {} has no symbol table: its functions will show as addresses; build it with symbols "
        "(not stripped) to see their names",
        node.string());
  }
}

RunTimings scaled_limits(RunTimings timings, uint64_t scale) {
  for (std::chrono::milliseconds* limit :
       {&timings.connect_limit, &timings.call_limit, &timings.configure.registration_window, &timings.pipeline_limit,
        &timings.embedder_limit, &timings.serving_limit, &timings.node.grace}) {
    *limit = times(*limit, scale);
  }
  timings.enrich_stall_s = times(timings.enrich_stall_s, scale);
  // The scale is multiplied like the limits, so scaling twice by 20 records 400, in step with
  // them.
  timings.limit_scale = times(timings.limit_scale, scale);
  return timings;
}

RunTimings run_timings(const Args& args, const RunTimings& given) {
  RunTimings timings = given;
  // Set before scaling, so the user's value is stretched too: 60 s becomes 1200 s under valgrind.
  timings.enrich_stall_s = args.enrich_stall_s;
  return args.instructions ? scaled_limits(timings, kValgrindLimitScale) : timings;
}

bool prepare_valgrind(const Args& args, const RunTimings& timings, RunContext& ctx) {
  if (!args.instructions) return true;
  const char* path = std::getenv("PATH");
  auto valgrind = find_valgrind(path != nullptr ? path : "");
  if (!valgrind) {
    say("--instructions: {}", valgrind.error());
    return false;
  }
  say("--instructions: the node runs under {} (callgrind), so the call deadline, the connect, configure, readiness "
      "and serving limits, the node's stop grace and the enrich stall are {} times as long",
      valgrind->version, timings.limit_scale);
  // Needs the path from resolve_server_bin.
  warn_without_symbols(ctx.server_bin);
  ctx.valgrind = ValgrindMode{.valgrind = std::move(*valgrind)};
  return true;
}

bool make_profile_dir(const Args&, const RunTimings& timings, RunContext& ctx) {
  if (!ctx.valgrind) return true;
  // A reference into the context, so the directory set here is the one keep_profiles later reads.
  Valgrind& valgrind = ctx.valgrind->valgrind;
  valgrind.dir = ctx.data_dir / "callgrind";
  std::error_code ec;
  fs::create_directories(valgrind.dir, ec);
  if (ec) {
    say("cannot create {}: {}", valgrind.dir.string(), error_text(ec));
    return false;
  }
  ctx.record.valgrind = ValgrindRecord{.version = valgrind.version,
                                       .tool = "callgrind",
                                       .options = callgrind_options(valgrind),
                                       .limit_scale = timings.limit_scale,
                                       .profiles = ""};
  return true;
}

int64_t enrich_wait_target(const Args& args, const RunContext& ctx) {
  if (!ctx.valgrind && !ctx.heap) return enrich_target(args.n);
  // Clamped because a count above INT64_MAX would turn negative in the cast.
  return static_cast<int64_t>(std::min<uint64_t>(args.n, INT64_MAX));
}

bool enrich_waits_for_idle(const RunContext& ctx) { return ctx.valgrind.has_value(); }

std::vector<std::string> node_wrapper(const RunContext& ctx) {
  if (!ctx.valgrind) return {};
  // Uses the recorded options, so the record matches the command actually run.
  return valgrind_wrapper(ctx.valgrind->valgrind, ctx.record.valgrind->options);
}

CountStart before_phase(RunContext& ctx) {
  if (!ctx.valgrind) return {};
  return start_count(ctx);
}

void after_phase(RunContext& ctx, const CountStart& mark) {
  if (ctx.valgrind) finish_count(ctx, mark);
}

void finish_valgrind(const Args& args, RunContext& ctx) {
  if (!ctx.valgrind) return;
  // Done even without --detail, because the printed summary reads the same phases.
  fold_enrich_into_ingest(ctx.phases);
  if (!args.detail) return;
  const fs::path kept = profiles_beside(*args.detail, kExtension);
  if (auto error = keep_profiles(*ctx.valgrind, kept)) {
    say("cannot keep the profiles: {}", *error);
    return;
  }
  // Made absolute so the record does not depend on the working directory. After a failed copy it
  // stays empty.
  ctx.record.valgrind->profiles = fs::absolute(kept).string();
}

void say_valgrind_figures(const RunContext& ctx) {
  if (ctx.valgrind) say("node instructions: {}", count_summary(ctx.phases));
}

fs::path profiles_beside(const fs::path& detail, std::string_view extension) {
  fs::path dir = detail;
  dir.replace_extension(extension);
  // A detail document named so itself keeps its name.
  if (dir == detail) dir += ".d";
  return dir;
}

}  // namespace kestrova
