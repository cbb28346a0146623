/*
 * Starts helper programs with posix_spawnp and collects them with wait4. run_command does both and
 * reads captured output in between. start_command returns while the program may still be running,
 * so its pid has to go to wait_blocking or try_wait later, or the ended process stays a zombie.
 * Both waits decode the status the same way and add the CPU time; once one has reaped a pid,
 * waiting for that process again fails.
 */
#include "child/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <vector>

#include "util/fd.h"
#include "util/os_error.h"
#include "util/read_all.h"

extern char** environ;

namespace kestrova {

// On Linux a raw status of 256 is exit code 1, and a raw 9 is death by signal 9. A status that is
// neither an exit nor a death by signal gives signal 0.
ExitStatus decode_wait_status(int status) {
  if (WIFEXITED(status)) return {.exited = true, .code = WEXITSTATUS(status)};
  return {.exited = false, .signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

std::string describe(const ExitStatus& status) {
  if (status.exited) return "exited with status " + std::to_string(status.code);
  // strsignal may return null, and the number then stands alone; otherwise the text reads like
  // "was killed by signal 9 (Killed)".
  const char* name = ::strsignal(status.signal);
  return "was killed by signal " + std::to_string(status.signal) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

namespace {

// posix_spawn file actions, released on every path.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  // A copy would destroy the same actions twice.
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

// Records what the child does to `target` before the exec; nothing is opened or duplicated in this
// process. `capture_fd` matters for kCapture only, so callers may pass -1 otherwise.
void route(FileActions& fa, int target, Stream stream, int capture_fd) {
  switch (stream) {
    case Stream::kInherit:
      break;
    case Stream::kNull:
      posix_spawn_file_actions_addopen(&fa.actions, target, "/dev/null",
                                       target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
      break;
    case Stream::kCapture:
      // The pipe's own descriptors close at the exec, but the duplicate on `target` does not carry
      // that flag and stays open.
      posix_spawn_file_actions_adddup2(&fa.actions, capture_fd, target);
      break;
  }
}

// Helpers start with default signal handling, whatever this process ignores.
struct SpawnAttributes {
  posix_spawnattr_t attr;
  SpawnAttributes() {
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Exec puts handled signals back to their defaults by itself but keeps ignored ones ignored,
    // so SIGPIPE has to be named here.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// Starts `argv` (looked up in PATH) with the file actions `fa`; its pid, or
// why it could not start.
std::expected<pid_t, std::string> spawn(std::span<const std::string> argv, const FileActions& fa) {
  std::vector<char*> args;
  // posix_spawnp wants non-const pointers but does not write through them. They point into the
  // caller's strings, which outlive the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  SpawnAttributes attributes;
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &fa.actions, &attributes.attr, args.data(), environ);
  // posix_spawnp returns the error number instead of setting errno.
  if (rc != 0) return std::unexpected(os_error(argv[0], rc));
  return pid;
}

}  // namespace

std::expected<CommandResult, std::string> run_command(std::span<const std::string> argv,
                                                      StreamSetup streams) {
  if (argv.empty()) return std::unexpected("empty command");
  // Output and error share one pipe when both are captured, so `output` holds them mixed in the
  // order written.
  bool capture = streams.out == Stream::kCapture || streams.err == Stream::kCapture;
  UniqueFd read_end, write_end;
  if (capture) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error("pipe"));
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
  FileActions fa;
  // There is nothing to capture from standard input, so kCapture there means /dev/null.
  route(fa, STDIN_FILENO, streams.in == Stream::kCapture ? Stream::kNull : streams.in, -1);
  route(fa, STDOUT_FILENO, streams.out, write_end.get());
  route(fa, STDERR_FILENO, streams.err, write_end.get());

  auto pid = spawn(argv, fa);
  if (!pid) return std::unexpected(pid.error());
  // Our copy of the write end must go before the read: while it is open, read_all would never see
  // the end of the pipe.
  write_end.reset();

  CommandResult result;
  // Read before waiting, since a child that fills the pipe blocks until someone drains it and
  // would never exit. A failed read leaves the output empty, and the child is still reaped below.
  if (capture) result.output = read_all(read_end.get()).value_or("");
  auto status = wait_blocking(*pid);
  if (!status) return std::unexpected(status.error());
  result.status = *status;
  return result;
}

std::expected<pid_t, std::string> start_command(std::span<const std::string> argv, const StreamFiles& files) {
  if (argv.empty()) return std::unexpected("empty command");
  FileActions fa;
  posix_spawn_file_actions_adddup2(&fa.actions, files.in, STDIN_FILENO);
  // The child opens these files, so one that cannot be opened comes back as a failure to start.
  // Earlier contents are cut off.
  posix_spawn_file_actions_addopen(&fa.actions, STDOUT_FILENO, files.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa.actions, STDERR_FILENO, files.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  return spawn(argv, fa);
}

namespace {

// The wait status decoded, with the CPU time the kernel reports at the reap.
ExitStatus reaped(int status, const struct rusage& usage) {
  ExitStatus result = decode_wait_status(status);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  // User and system time added: 1.5 s and 0.25 s give 1.75.
  result.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return result;
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view path_list, std::string_view name) {
  while (true) {
    const auto colon = path_list.find(':');
    // An empty entry means the current directory, as in the shell: ":/usr/bin" tries "." first,
    // and an empty list tries it alone.
    const std::string_view entry = path_list.substr(0, colon);
    const std::filesystem::path candidate = std::filesystem::path(entry.empty() ? "." : entry) / name;
    std::error_code ec;
    // Directories pass the X_OK check too, hence the test for a regular file.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return std::filesystem::absolute(candidate, ec);
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path_list.remove_prefix(colon + 1);
  }
}

std::expected<ExitStatus, std::string> wait_blocking(pid_t pid) {
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    // A signal handler may interrupt the wait; only other errors, such as a pid that is not our
    // child, are reported.
    if (errno != EINTR) return std::unexpected(os_error("waitpid"));
  }
  return reaped(status, usage);
}

std::expected<std::optional<ExitStatus>, std::string> try_wait(pid_t pid) {
  int status = 0;
  struct rusage usage {};
  for (;;) {
    pid_t r = ::wait4(pid, &status, WNOHANG, &usage);
    // Still running: a success holding no status, as distinct from the error below.
    if (r == 0) return std::optional<ExitStatus>();
    if (r == pid) return std::optional<ExitStatus>(reaped(status, usage));
    if (errno != EINTR) return std::unexpected(os_error("waitpid"));
  }
}

}  // namespace kestrova
