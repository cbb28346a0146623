#include "run/valgrind_mode.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "child/callgrind.h"
#include "child/massif.h"
#include "profile/elf_symbols.h"
#include "run/phases.h"
#include "util/os_error.h"
#include "util/say.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

struct ToolNames {
  std::string_view option;  // "--instructions"
  std::string_view tool;    // "callgrind"
  std::string_view extension;  // of its profiles: ".callgrind"
};

ToolNames names_of(ValgrindTool tool) {
  if (tool == ValgrindTool::kCallgrind) return {"--instructions", "callgrind", ".callgrind"};
  return {"--heap", "massif", ".massif"};
}

std::chrono::milliseconds times(std::chrono::milliseconds limit, uint64_t scale) {
  const auto most = std::chrono::milliseconds::max().count() / static_cast<int64_t>(scale);
  return limit.count() > most ? std::chrono::milliseconds::max() : limit * static_cast<int64_t>(scale);
}

uint64_t times(uint64_t value, uint64_t scale) { return value > UINT64_MAX / scale ? UINT64_MAX : value * scale; }

// Copies the phases' profiles from the tool's directory into `dir` (made
// if need be). Returns the error text.
std::optional<std::string> keep_profiles(const ValgrindMode& mode, const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return file_error("cannot create", dir.string(), ec);
  const std::string_view extension = names_of(mode.tool).extension;
  for (const auto& entry : fs::directory_iterator(mode.valgrind.dir, ec)) {
    if (entry.path().extension() != extension) continue;
    fs::copy_file(entry.path(), dir / entry.path().filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) return file_error("cannot copy", entry.path().string(), ec);
  }
  if (ec) return file_error("cannot list", mode.valgrind.dir.string(), ec);
  return std::nullopt;
}

// A node binary without names shows its functions as addresses; a script
// says nothing of the binary it runs.
void warn_without_symbols(const fs::path& node) {
  auto symbols = has_symbols(node);
  if (symbols && !*symbols) {
    say("the node binary {} has no symbol table: its functions will show as addresses; build it with symbols "
        "(not stripped) to see their names",
        node.string());
  }
}

}  // namespace

std::optional<ValgrindTool> valgrind_tool(const Args& args) {
  if (args.instructions) return ValgrindTool::kCallgrind;
  if (args.heap) return ValgrindTool::kMassif;
  return std::nullopt;
}

RunTimings scaled_limits(RunTimings timings, uint64_t scale) {
  for (std::chrono::milliseconds* limit :
       {&timings.connect_limit, &timings.call_limit, &timings.configure.registration_window, &timings.pipeline_limit,
        &timings.embedder_limit, &timings.serving_limit, &timings.node.grace}) {
    *limit = times(*limit, scale);
  }
  timings.enrich_stall_s = times(timings.enrich_stall_s, scale);
  timings.limit_scale = times(timings.limit_scale, scale);
  return timings;
}

RunTimings run_timings(const Args& args, const RunTimings& given) {
  RunTimings timings = given;
  timings.enrich_stall_s = args.enrich_stall_s;
  return valgrind_tool(args) ? scaled_limits(timings, kValgrindLimitScale) : timings;
}

bool prepare_valgrind(const Args& args, const RunTimings& timings, RunContext& ctx) {
  const auto tool = valgrind_tool(args);
  if (!tool) return true;
  const ToolNames names = names_of(*tool);
  const char* path = std::getenv("PATH");
  auto valgrind = find_valgrind(path != nullptr ? path : "");
  if (!valgrind) {
    say("{}: {}", names.option, valgrind.error());
    return false;
  }
  say("{}: the node runs under {} ({}), so the call deadline, the connect, configure, readiness and serving limits, "
      "the node's stop grace and the enrich stall are {} times as long",
      names.option, valgrind->version, names.tool, timings.limit_scale);
  warn_without_symbols(ctx.server_bin);
  ctx.valgrind = ValgrindMode{.tool = *tool, .valgrind = std::move(*valgrind)};
  return true;
}

bool make_profile_dir(const Args&, const RunTimings& timings, RunContext& ctx) {
  if (!ctx.valgrind) return true;
  Valgrind& valgrind = ctx.valgrind->valgrind;
  valgrind.dir = ctx.data_dir / names_of(ctx.valgrind->tool).tool;
  // Massif's monitor commands take the file to write as a word of their own.
  if (ctx.valgrind->tool == ValgrindTool::kMassif && valgrind.dir.string().find_first_of(" \t\n") != std::string::npos) {
    say("--heap: massif cannot write to {}, whose path has a space; give --data-dir or TMPDIR without one",
        valgrind.dir.string());
    return false;
  }
  std::error_code ec;
  fs::create_directories(valgrind.dir, ec);
  if (ec) {
    say("cannot create {}: {}", valgrind.dir.string(), error_text(ec));
    return false;
  }
  ctx.record.valgrind = ValgrindRecord{.version = valgrind.version,
                                       .tool = std::string(names_of(ctx.valgrind->tool).tool),
                                       .options = ctx.valgrind->tool == ValgrindTool::kCallgrind
                                                      ? callgrind_options(valgrind)
                                                      : massif_options(valgrind),
                                       .limit_scale = timings.limit_scale,
                                       .profiles = ""};
  return true;
}

int64_t enrich_wait_target(const Args& args, const RunContext& ctx) {
  if (!ctx.valgrind) return enrich_target(args.n);
  return static_cast<int64_t>(std::min<uint64_t>(args.n, INT64_MAX));
}

bool enrich_waits_for_idle(const RunContext& ctx) {
  return ctx.valgrind && ctx.valgrind->tool == ValgrindTool::kCallgrind;
}

std::vector<std::string> node_wrapper(const RunContext& ctx) {
  if (!ctx.valgrind) return {};
  return valgrind_wrapper(ctx.valgrind->valgrind, ctx.record.valgrind->options);
}

PhaseMark before_phase(RunContext& ctx) {
  if (!ctx.valgrind) return {};
  if (ctx.valgrind->tool == ValgrindTool::kCallgrind) return {.count = start_count(ctx), .heap = {}};
  return {.count = {}, .heap = start_heap(ctx)};
}

void after_phase(RunContext& ctx, const PhaseMark& mark) {
  if (!ctx.valgrind) return;
  if (ctx.valgrind->tool == ValgrindTool::kCallgrind) return finish_count(ctx, mark.count);
  finish_heap(ctx, mark.heap);
}

void finish_valgrind(const Args& args, RunContext& ctx) {
  if (!ctx.valgrind) return;
  if (ctx.valgrind->tool == ValgrindTool::kCallgrind) fold_enrich_into_ingest(ctx.phases);
  if (!args.detail) return;
  const fs::path kept = profiles_beside(*args.detail, ctx.valgrind->tool);
  if (auto error = keep_profiles(*ctx.valgrind, kept)) {
    say("cannot keep the profiles: {}", *error);
    return;
  }
  ctx.record.valgrind->profiles = fs::absolute(kept).string();
}

void say_valgrind_figures(const RunContext& ctx) {
  if (!ctx.valgrind) return;
  if (ctx.valgrind->tool == ValgrindTool::kCallgrind) {
    say("node instructions: {}", count_summary(ctx.phases));
    return;
  }
  say("node heap peaks (bytes): {}", heap_summary(ctx.phases));
  const auto start_mb = rss_at_ingest_start_mb(ctx.phases, ctx.sampler->timeline());
  if (const auto unseen = start_mb ? unseen_memory(ctx.phases, *start_mb) : std::nullopt) {
    say("--heap: the node's memory grew by {:.0f} MiB while its heap peaked at {:.1f} MiB: the heap figures do not "
        "cover it (an allocator massif cannot see, or memory the node maps itself)",
        unseen->rss_growth_mb, static_cast<double>(unseen->heap_peak_bytes) / (1024 * 1024));
  }
}

fs::path profiles_beside(const fs::path& detail, ValgrindTool tool) {
  fs::path dir = detail;
  dir.replace_extension(names_of(tool).extension);
  // A detail document named so itself keeps its name.
  if (dir == detail) dir += ".d";
  return dir;
}

}  // namespace kestrova
