// Short-lived helper programs (ps, kill, git) run from an argument vector
// through PATH, never through a shell, and waiting for child processes.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrova {

// Where a helper's standard stream goes.
enum class Stream { kInherit, kNull, kCapture };

struct StreamSetup {
  Stream in = Stream::kNull;    // kCapture is not supported for input
  Stream out = Stream::kCapture;
  Stream err = Stream::kNull;
};

// How a child process ended, decoded once from the wait status.
struct ExitStatus {
  bool exited = false;  // false: killed by `signal`
  int code = 0;
  int signal = 0;
  // User plus system time, the process's own and its reaped children's.
  double cpu_seconds = 0;
  bool success() const { return exited && code == 0; }
};

ExitStatus decode_wait_status(int status);

// "exited with status 1", "was killed by signal 9 (Killed)".
std::string describe(const ExitStatus& status);

struct CommandResult {
  ExitStatus status;
  std::string output;  // captured standard output, if asked for
};

// Runs `argv[0]` found through PATH and waits for it. Returns the error text
// when it cannot be started. Safe from any thread.
[[nodiscard]] std::expected<CommandResult, std::string> run_command(std::span<const std::string> argv,
                                                                    StreamSetup streams = {});

// Where a background helper's standard streams come from and go: its input
// a descriptor of this process's, its output and error files opened by the
// child (made or emptied).
struct StreamFiles {
  int in = -1;
  std::filesystem::path out, err;
};

// Starts `argv[0]` found through PATH without waiting for it; the caller
// reaps it. Returns its pid, or the error text when it cannot be started.
[[nodiscard]] std::expected<pid_t, std::string> start_command(std::span<const std::string> argv,
                                                              const StreamFiles& files);

// `name` in the first directory of `path_list` (PATH's form) that holds it
// as an executable file, made absolute.
std::optional<std::filesystem::path> find_on_path(std::string_view path_list, std::string_view name);

// Blocking wait for `pid`, retried on EINTR.
[[nodiscard]] std::expected<ExitStatus, std::string> wait_blocking(pid_t pid);

// Non-blocking exit check: the status if `pid` has exited (and is now reaped),
// nothing while it runs.
[[nodiscard]] std::expected<std::optional<ExitStatus>, std::string> try_wait(pid_t pid);

}  // namespace kestrova
