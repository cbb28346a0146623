// The memory node as a child process: launched with its fixed single-node
// command line and memory budget, its output appended to one log file,
// stopped with a bounded graceful stop, and relaunched on the same data.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child/process.h"

namespace kestrova {

// Everything a launch needs; fixed for the life of a Node.
struct NodeParams {
  std::filesystem::path server_bin;
  std::filesystem::path data_dir;
  std::string listen;  // "127.0.0.1:port"
  uint64_t budget_bytes = 0;
  std::filesystem::path log;
  // A program and its options the node runs under (valgrind), or none; the
  // node's pid is then that program's.
  std::vector<std::string> wrapper;
  // Entries for the node's environment ("NAME=value", heaptrack's), in
  // place of inherited ones of the same name.
  std::vector<std::string> environment;
};

// The node's arguments after the program name.
std::vector<std::string> node_arguments(const NodeParams& params);

// Starts the node: standard input from /dev/null, standard output and error
// appended to `params.log`, VANTOREL_MEMORY_BUDGET_BYTES and
// `params.environment` set in the inherited environment. The child gets no other descriptor of ours and is killed if
// this process dies. Returns its pid, or the error with context; on error
// nothing is left running and no descriptor open.
[[nodiscard]] std::expected<pid_t, std::string> launch(const NodeParams& params);

struct NodeTimings {
  std::chrono::milliseconds grace{30000};  // SIGTERM to SIGKILL
  std::chrono::milliseconds poll{100};     // exit checks meanwhile
};

// Owns one running node process. Used from one thread only.
class Node {
 public:
  [[nodiscard]] static std::expected<Node, std::string> spawn(NodeParams params, NodeTimings timings = {});

  Node(Node&& other) noexcept;
  Node& operator=(Node&&) = delete;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  // Stops a node still running, and what it left, as `shutdown` does.
  ~Node();

  // Relaunches with the same parameters. Refused while the old node runs
  // (the caller stops it first); on any error the old handle stays.
  [[nodiscard]] std::expected<void, std::string> restart();

  // SIGTERM to the node's process group through the `kill` utility (when
  // that cannot be run or fails, directly, with a line saying so), exit
  // checks every poll interval, and SIGKILL once the grace has passed; then
  // SIGKILL to whatever is left of the group and to daemons it left behind
  // (see kill_adopted_orphans). Returns at once for a reaped process, after
  // that last sweep. Fails only when the exit check itself fails.
  [[nodiscard]] std::expected<void, std::string> shutdown();

  // How the process ended, once it has (it is then reaped and `shutdown`
  // returns at once); nothing while it runs. Never blocks.
  std::optional<ExitStatus> exited();

  pid_t pid() const { return pid_; }
  const NodeParams& params() const { return params_; }

 private:
  Node(NodeParams params, NodeTimings timings, pid_t pid) : params_(std::move(params)), timings_(timings), pid_(pid) {}
  // SIGTERM to the node's process group.
  void ask_to_stop() const;
  // With the node itself reaped: kills the rest of its group and the orphans.
  void end_the_rest() const;

  NodeParams params_;
  NodeTimings timings_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::optional<ExitStatus> exit_status_;  // once reaped by `exited`
};

}  // namespace kestrova
