#include "main/run.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "main/phase.h"
#include "main/report.h"
#include "main/scratch_dir.h"
#include "util/interrupt.h"
#include "util/say.h"

namespace kestrova {
namespace {

constexpr int kSetupFailed = 2;

// Everything that lives for one run. Members are destroyed in reverse order,
// so the node stops before the scratch directory goes.
struct RunContext {
  std::filesystem::path server_bin;
  std::optional<ScratchDir> scratch;
  std::filesystem::path data_dir;
  std::filesystem::path log_path;
  std::vector<std::string> group_list;
  std::string run_tag;
  std::vector<Phase> phases;
};

bool resolve_server_bin(const Args& args, RunContext& ctx) {
  std::error_code ec;
  ctx.server_bin = std::filesystem::canonical(args.server_bin, ec);
  if (ec) {
    say("--server-bin {} not found: {}", args.server_bin.string(), ec.message());
    say("build the node first (cmake --build build --target refnode builds the bundled reference node), "
        "or point --server-bin at any node executable");
    return false;
  }
  return true;
}

bool provide_data_dir(const Args& args, RunContext& ctx) {
  if (args.data_dir) {
    std::error_code ec;
    std::filesystem::create_directories(*args.data_dir, ec);
    if (ec) {
      say("cannot create --data-dir {}: {}", args.data_dir->string(), ec.message());
      return false;
    }
    ctx.data_dir = *args.data_dir;
    return true;
  }
  auto scratch = ScratchDir::create();
  if (!scratch) {
    say("cannot create scratch dir: {}", scratch.error());
    return false;
  }
  if (args.keep_data) scratch->detach();
  ctx.data_dir = scratch->path();
  ctx.scratch.emplace(std::move(*scratch));
  return true;
}

std::string unix_time_tag() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return std::to_string(seconds > 0 ? seconds : 0);
}

void make_groups_and_tag(const Args& args, RunContext& ctx) {
  for (uint64_t k = 0; k < args.groups; ++k) ctx.group_list.push_back(fmt::format("kestrova-g{}", k));
  ctx.run_tag = unix_time_tag();
}

void write_report(const Args& args, const RunContext& ctx) {
  std::string json = build_json(ctx.phases, args.budget_bytes);
  std::ofstream file(args.out, std::ios::binary | std::ios::trunc);
  file << json;
  file.close();
  if (file) {
    say("wrote {}", args.out.string());
  } else {
    say("cannot write {}: {}", args.out.string(), std::generic_category().message(errno));
  }
  print_table(ctx.phases, args.budget_bytes);
}

}  // namespace

int run(const Args& args) {
  RunContext ctx;
  if (!resolve_server_bin(args, ctx)) return kSetupFailed;
  if (!provide_data_dir(args, ctx)) return kSetupFailed;
  ctx.log_path = args.log ? *args.log : ctx.data_dir / "node.log";

  make_groups_and_tag(args, ctx);

  write_report(args, ctx);

  bool any_failed = false;
  for (const Phase& phase : ctx.phases) any_failed |= phase.failed;
  if (any_failed) {
    say("FAILED (one or more phases failed)");
    return 1;
  }
  return 0;
}

}  // namespace kestrova
