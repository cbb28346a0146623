/*
 * Fills the run context stage by stage, from checked paths to a configured node that answers
 * calls. Each stage reads what earlier ones left in the context: the data directory comes before
 * the default log path and the model cache, and the port, sampler and log path before the node is
 * launched. The stub must be up before the node is configured, since its URL is what the node is
 * given. Stages that start something move it into the context, which then owns it. After an
 * interrupt, the connecting and configuring stages return false without a message, as the run
 * reports that itself.
 */
#include "run/setup.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "child/descendants.h"
#include "child/log_tail.h"
#include "rpc/call.h"
#include "run/heap_profile.h"
#include "run/seed.h"
#include "run/valgrind_mode.h"
#include "stub/llm_stub.h"
#include "util/duration.h"
#include "util/interrupt.h"
#include "util/loopback.h"
#include "util/os_error.h"
#include "util/say.h"
#include "util/version.h"
#include "util/writable.h"

namespace kestrova {
namespace {

constexpr const char* kDefaultLog = "node.log";

// Whether `dir` holds anything besides what kestrova itself puts there: the
// model cache and the node log, which no node counts.
bool holds_earlier_data(const std::filesystem::path& dir, const std::optional<std::filesystem::path>& log) {
  std::error_code ec;
  // A directory that is missing or cannot be opened gives the end iterator at once, so it counts
  // as holding nothing.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path name = it->path().filename();
    if (name == kModelCache || name == kDefaultLog) continue;
    std::error_code same_ec;
    // Catches a --log file inside the directory under another name. The error code is separate
    // because a log that does not exist yet must not end the loop through `ec`.
    if (log && std::filesystem::equivalent(it->path(), *log, same_ec)) continue;
    return true;
  }
  return false;
}

}  // namespace

bool resolve_server_bin(const Args& args, const RunTimings&, RunContext& ctx) {
  std::error_code ec;
  // Canonical needs the file to exist and makes the path absolute with links resolved, so later
  // stages do not depend on how it was typed.
  ctx.server_bin = std::filesystem::canonical(args.server_bin, ec);
  if (ec) {
    say("--server-bin {} not found: {}", args.server_bin.string(), error_text(ec));
    say("build the node first (cmake --build build --target refnode builds the bundled reference node), "
        "or point --server-bin at any node executable");
    return false;
  }
  if (std::filesystem::is_directory(ctx.server_bin, ec)) {
    say("--server-bin {} is a directory", args.server_bin.string());
    return false;
  }
  return true;
}

bool check_out_path(const Args& args, const RunTimings&, RunContext&) {
  // Found now, not after the whole benchmark has run for nothing.
  if (auto reason = why_not_writable(args.out)) {
    say("cannot write --out {}: {}", args.out.string(), *reason);
    return false;
  }
  if (!args.detail) return true;
  if (auto reason = why_not_writable(*args.detail)) {
    say("cannot write --detail {}: {}", args.detail->string(), *reason);
    return false;
  }
  // One file for both would hold whichever was written last.
  std::error_code ec;
  // The first test sees through links but needs existing files; the second compares spelling
  // alone, so "out/./a.json" and "out/a.json" match before either exists.
  const bool same = std::filesystem::equivalent(args.out, *args.detail, ec) ||
                    args.out.lexically_normal() == args.detail->lexically_normal();
  if (same) {
    say("--detail {} is the --out file", args.detail->string());
    return false;
  }
  return true;
}

bool start_run_record(const Args& args, const RunTimings& timings, RunContext& ctx) {
  if (!args.detail) return true;
  RunRecord& record = ctx.record;
  // The run's start was taken on the steady clock, which has no calendar date, so the time elapsed
  // since is subtracted from the wall clock: 3 s into the run at 12:00:10 gives 12:00:07.
  record.started = std::chrono::system_clock::now() -
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::steady_clock::now() -
                                                                                   ctx.started);
  record.version = std::string(version());
  record.options = option_values(args);
  record.host = read_host();
  // Reads the path resolve_server_bin stored, so that stage must come first.
  record.node = describe_binary(ctx.server_bin);
  record.enrich_poll = timings.enrich_poll;
  record.serving_probe = args.detail ? timings.serving_fine_poll : timings.serving_poll;
  return true;
}

bool provide_data_dir(const Args& args, const RunTimings&, RunContext& ctx) {
  if (args.data_dir) {
    // An earlier run's episodes would count toward this run's target.
    if (holds_earlier_data(*args.data_dir, args.log)) {
      // Only a warning: reusing a directory is allowed, and the run goes on.
      say("--data-dir {} already holds data: the node's counts will include it", args.data_dir->string());
    }
    std::error_code ec;
    std::filesystem::create_directories(*args.data_dir, ec);
    if (ec) {
      say("cannot create --data-dir {}: {}", args.data_dir->string(), error_text(ec));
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
  // The context owns the scratch directory from here on. A directory given with --data-dir gets no
  // such owner.
  ctx.scratch.emplace(std::move(*scratch));
  return true;
}

bool fix_log_path(const Args& args, const RunTimings&, RunContext& ctx) {
  // The default lies in the data directory, so provide_data_dir must have run.
  ctx.log_path = args.log ? *args.log : ctx.data_dir / kDefaultLog;
  // A device or a pipe would be read for ever by the failure reports' tail.
  std::error_code ec;
  const auto status = std::filesystem::status(ctx.log_path, ec);
  // A log that does not exist yet passes. Status follows links, so a link to a device is refused
  // like the device itself.
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    say("--log {} is not a regular file", ctx.log_path.string());
    return false;
  }
  return true;
}

bool seed_model_cache(const Args& args, const RunTimings&, RunContext& ctx) {
  // The outcome is not looked at: a missing seed costs a download, not the run.
  seed_embedder_cache(args.models_dir, ctx.data_dir);
  return true;
}

bool start_stub(const Args&, const RunTimings&, RunContext& ctx) {
  auto stub = LlmStub::start();
  if (!stub) {
    say("cannot start LLM stub: {}", stub.error());
    return false;
  }
  ctx.stub.emplace(std::move(*stub));
  return true;
}

bool pick_node_address(const Args&, const RunTimings&, RunContext& ctx) {
  auto port = ephemeral_port();
  if (!port) {
    say("cannot pick a loopback port: {}", port.error());
    return false;
  }
  // launch_node has the node listen on this port and connect_to_node dials it, so both must read
  // the same stored value.
  ctx.node_port = *port;
  return true;
}

bool start_sampler(const Args&, const RunTimings& timings, RunContext& ctx) {
  // Started before there is a node to sample; launch_node hands it the process id.
  auto sampler = RssSampler::spawn(timings.sample_interval);
  if (!sampler) {
    say("{}", sampler.error());
    return false;
  }
  ctx.sampler.emplace(std::move(*sampler));
  return true;
}

bool launch_node(const Args& args, const RunTimings& timings, RunContext& ctx) {
  // The shift turns bytes into whole MiB, rounding down: 536870912 shows as 512.
  say("spawning {} on {} (data {}, budget {} MiB)", ctx.server_bin.string(), loopback_text(ctx.node_port),
      ctx.data_dir.string(), args.budget_bytes >> 20);
  // The wrapper is empty unless the node runs under valgrind; then it takes its options from the
  // run record, which make_profile_dir must have filled.
  auto node = Node::spawn({.server_bin = ctx.server_bin,
                           .data_dir = ctx.data_dir,
                           .listen = loopback_text(ctx.node_port),
                           .budget_bytes = args.budget_bytes,
                           .log = ctx.log_path,
                           .wrapper = node_wrapper(ctx),
                           .environment = heap_environment(ctx)},
                          timings.node);
  if (!node) {
    say("cannot spawn node: {}", node.error());
    return false;
  }
  ctx.node.emplace(std::move(*node));
  // The sampler is used unchecked here, so start_sampler must have succeeded.
  ctx.sampler->set_pid(ctx.node->pid());
  return true;
}

bool connect_to_node(const Args&, const RunTimings& timings, RunContext& ctx) {
  // The callback tells connect whether the node's process has exited, so that a dead node need not
  // be waited for until the limit.
  auto channel = connect(loopback_text(ctx.node_port), timings.connect_limit, timings.call_limit, kConnectPause,
                         [&] { return ctx.node->exited().has_value(); });
  // A node whose process exited while something else answers on its port
  // (a daemon it left) is no node kestrova can measure.
  if (!channel || ctx.node->exited()) {
    // The run reports the interrupt itself; a refused connection is its effect, not a fault.
    if (interrupted()) return false;
    // The exit is looked at first because the channel may have connected all the same, and then it
    // holds no error to print. Without an exit, only a failed connection leads here.
    if (auto status = ctx.node->exited()) {
      say("node {} before it served", describe(*status));
    } else {
      say("{}", channel.error());
    }
    print_log_ends(ctx.log_path);
    return false;
  }
  ctx.channel.emplace(std::move(*channel));
  // Sampling follows a single process id, so memory used by children would be missing from the
  // figures. That is worth a message but does not stop the run.
  if (!children_of(ctx.node->pid()).empty()) {
    say("the node's process {} has children of its own: the memory figures cover that process only",
        ctx.node->pid());
  }
  return true;
}

bool configure_node(const Args&, const RunTimings& timings, RunContext& ctx) {
  say("configuring LLM stub + local embedder\xe2\x80\xa6");
  auto configured = configure_llm(*ctx.channel, ctx.stub->url(), timings.configure);
  if (!configured) {
    if (interrupted()) return false;
    say("configure failed: {}", configured.error());
    print_log_ends(ctx.log_path);
    return false;
  }
  return true;
}

// A node that left a readiness call unanswered cannot run a benchmark.
bool still_answering(const RunContext& ctx, std::string_view waiting_for) {
  // Shared by both readiness waits: it tells a node that is merely not ready, which the run
  // tolerates, from one whose channel has been given up.
  if (!is_given_up(*ctx.channel)) return true;
  say("node is not answering while waiting for {}: {}", waiting_for,
      call_detail::given_up_status(*ctx.channel).error_message());
  print_log_ends(ctx.log_path);
  return false;
}

bool wait_for_pipeline(const Args&, const RunTimings& timings, RunContext& ctx) {
  wait_pipeline_buildable(*ctx.channel, timings.pipeline_limit, timings.readiness_poll);
  return still_answering(ctx, "the pipeline");
}

bool wait_for_embedder(const Args&, const RunTimings& timings, RunContext& ctx) {
  bool ready = wait_embedder_ready(*ctx.channel, timings.embedder_limit, timings.readiness_poll);
  // Checked before `ready`, so a node that stopped answering fails the run instead of getting the
  // milder warning below.
  if (!still_answering(ctx, "the embedder")) return false;
  // An interrupted wait also ends without readiness, but says nothing about the embedder, so it
  // gives no warning.
  if (!ready && !interrupted()) {
    say("WARNING \xe2\x80\x94 embedder not Ready after {}; persist may skip vectors", limit_text(timings.embedder_limit));
  }
  return true;
}

bool make_groups_and_tag(const Args& args, const RunTimings&, RunContext& ctx) {
  ctx.group_list = GroupList(args.groups);
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  // A clock set before 1970 gives a negative count; the tag is then "0", so it never carries a
  // minus sign.
  ctx.run_tag = std::to_string(seconds > 0 ? seconds : 0);
  return true;
}

}  // namespace kestrova
