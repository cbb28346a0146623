// What one run owns, and the time limits it runs under.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child/heaptrack.h"
#include "child/node.h"
#include "child/rss_sampler.h"
#include "child/valgrind.h"
#include "rpc/channel.h"
#include "rpc/config.h"
#include "rpc/retry.h"
#include "run/phase.h"
#include "run/run_record.h"
#include "stub/llm_stub.h"
#include "util/scratch_dir.h"

namespace kestrova {

// Every limit, pause and retry count of a run. The program uses these
// defaults, with the enrich stall from its option and the limits longer when
// the node runs under valgrind (see run_timings); tests scale them down.
struct RunTimings {
  std::chrono::milliseconds connect_limit{60000};
  std::chrono::milliseconds call_limit = kCallLimit;  // per call, see Channel
  ConfigureTimings configure;
  std::chrono::milliseconds pipeline_limit{60000};
  std::chrono::milliseconds embedder_limit{120000};
  std::chrono::milliseconds readiness_poll{500};
  RetryPolicy retry;
  std::chrono::milliseconds enrich_poll{3000};
  std::chrono::milliseconds serving_limit{120000};
  std::chrono::milliseconds serving_poll{250};
  std::chrono::milliseconds serving_fine_poll{25};  // with --detail
  NodeTimings node;
  // How long a failed call waits to see whether the node is dying, so that
  // its death, not the refused call, is what the run reports.
  std::chrono::milliseconds dying_grace{500};
  std::chrono::milliseconds sample_interval{500};
  // The load phase's calls out at once: beyond it a due call waits for one
  // to end, so a node that stops answering cannot make the harness hold
  // calls without end; and how often such a wait looks for an interrupt.
  uint64_t load_calls_out_limit = 4096;
  std::chrono::milliseconds load_slot_poll{100};
  // With --instructions: how long the node must stay idle before the
  // enrichment wait counts it done.
  std::chrono::milliseconds idle_pause{1000};
  // How long the enrich wait goes on without progress: --enrich-stall-s,
  // put here by run_timings so that it is scaled with the other limits.
  uint64_t enrich_stall_s = 0;
  // How many times as long as given the limits that wait on the node are
  // (see run_timings).
  uint64_t limit_scale = 1;
};

// With --instructions: the node runs under valgrind's callgrind.
struct ValgrindMode {
  Valgrind valgrind;  // its dir: the tool's output and vgdb's pipes, in the data directory
};

// With --heap: one life of the node (the first, or the relaunched one), its
// trace recorded from when it was launched.
struct TraceLife {
  std::chrono::steady_clock::time_point launched;  // where the trace's clock starts, unless its first write says
  std::filesystem::path trace;                     // the interpreted trace
  std::optional<TraceRecorder> recorder;           // none when it could not be started
  std::string error;                               // why it could not
};

// With --heap: the node runs with heaptrack's library loaded.
struct HeapMode {
  Heaptrack heaptrack;
  std::filesystem::path dir;  // the raw trace and the traces, in the data directory
  std::vector<TraceLife> lives;
};

// The run's group ids, "kestrova-g{k}" for k from 0 to size() - 1, each made
// when it is needed: --groups may be far more than a list could hold.
class GroupList {
 public:
  GroupList() = default;
  explicit GroupList(uint64_t size) : size_(size) {}
  uint64_t size() const { return size_; }
  std::string operator[](uint64_t k) const { return "kestrova-g" + std::to_string(k); }

 private:
  uint64_t size_ = 0;
};

// Members are declared in the order the run creates them, so they are
// released in reverse: the channel closes, the node stops, the stub stops
// serving, and only then does the scratch directory go.
struct RunContext {
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  RunRecord record;                  // filled for --detail only
  std::filesystem::path server_bin;  // canonical
  std::optional<ValgrindMode> valgrind;  // with --instructions
  std::optional<ScratchDir> scratch;
  std::filesystem::path data_dir;
  std::filesystem::path log_path;
  std::optional<HeapMode> heap;  // its recorders outlast the node, which writes to them
  std::optional<LlmStub> stub;  // outlives the node, which calls it
  uint16_t node_port = 0;  // on 127.0.0.1
  std::optional<RssSampler> sampler;
  std::optional<Node> node;
  std::optional<Channel> channel;
  GroupList group_list;
  std::string run_tag;
  std::vector<Phase> phases;
};

}  // namespace kestrova
