#include "child/node.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "child/descendants.h"
#include "child/process.h"
#include "util/fd.h"
#include "util/os_error.h"
#include "util/say.h"

extern char** environ;

namespace kestrova {
namespace {

constexpr std::string_view kBudgetVariable = "VANTOREL_MEMORY_BUDGET_BYTES";

// The inherited environment with the budget entry and `extra`'s in place of theirs.
std::vector<std::string> node_environment(uint64_t budget_bytes, const std::vector<std::string>& extra) {
  std::vector<std::string> ours = extra;
  ours.push_back(fmt::format("{}={}", kBudgetVariable, budget_bytes));
  auto replaced = [&](std::string_view entry) {
    return std::any_of(ours.begin(), ours.end(), [&](std::string_view own) {
      const size_t name = own.find('=') + 1;
      return entry.substr(0, name) == own.substr(0, name);
    });
  };
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!replaced(*entry)) env.emplace_back(*entry);
  }
  env.insert(env.end(), ours.begin(), ours.end());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void exec_child(pid_t parent, int null_fd, int log_fd, int err_fd, int report_fd, const char* program,
                             char* const* argv, char* const* envp) {
  // A process group of its own, so that stopping and killing reach whatever
  // it starts; and death with the harness, even when that is killed outright.
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  // Our interrupt handlers must not run here: they would wake the harness's
  // sleepers through the pipe we share. Signals stay blocked (see launch)
  // until the defaults are back.
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGPIPE, SIG_DFL);  // ignored dispositions would survive the exec
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(log_fd, STDOUT_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0) {
    int error = errno;
    [[maybe_unused]] ssize_t n = ::write(report_fd, &error, sizeof error);
    ::_exit(127);
  }
  // Whatever a library opened without close-on-exec stays with us.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(program, argv, envp);
  int error = errno;
  [[maybe_unused]] ssize_t n = ::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

std::vector<std::string> node_arguments(const NodeParams& p) {
  return {"serve",  "--data-dir", p.data_dir.string(), "--listen",       p.listen, "--no-ui",
          "--node-id", "1",       "--peers",           "1=http://" + p.listen, "--meta-members", "1",
          "--owner-shards", "1"};
}

std::expected<pid_t, std::string> launch(const NodeParams& params) {
  UniqueFd log(::open(params.log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!log) return std::unexpected(file_error("cannot open log", params.log.string()));
  UniqueFd err(::fcntl(log.get(), F_DUPFD_CLOEXEC, 0));
  if (!err) return std::unexpected(file_error("cannot duplicate log", params.log.string()));
  UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null) return std::unexpected(file_error("cannot open", "/dev/null"));
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(os_error("pipe"));
  UniqueFd report_read(report[0]), report_write(report[1]);

  std::vector<std::string> argv_strings = node_arguments(params);
  argv_strings.insert(argv_strings.begin(), params.server_bin.string());
  argv_strings.insert(argv_strings.begin(), params.wrapper.begin(), params.wrapper.end());
  std::vector<std::string> env_strings = node_environment(params.budget_bytes, params.environment);
  std::vector<char*> argv = pointers(argv_strings), envp = pointers(env_strings);
  const std::string program = argv_strings.front();

  pid_t parent = ::getpid();
  // The child starts with every signal blocked, so none reaches our handlers
  // in it before it has reset them.
  sigset_t all, saved;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  pid_t pid = ::fork();
  if (pid == 0) {
    exec_child(parent, null.get(), log.get(), err.get(), report_write.get(), program.c_str(), argv.data(),
               envp.data());
  }
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) return std::unexpected(os_error("fork", fork_error));
  // Here as well as in the child, so the group exists whichever runs first.
  ::setpgid(pid, pid);
  report_write.reset();
  int child_error = 0;
  ssize_t n;
  while ((n = ::read(report_read.get(), &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  if (n > 0) {
    // The exec failed: the child has exited; collect it.
    (void)wait_blocking(pid);
    return std::unexpected(file_error("cannot run", program, child_error));
  }
  return pid;
}

std::expected<Node, std::string> Node::spawn(NodeParams params, NodeTimings timings) {
  auto pid = launch(params);
  if (!pid) return std::unexpected(pid.error());
  return Node(std::move(params), timings, *pid);
}

Node::Node(Node&& other) noexcept
    : params_(std::move(other.params_)),
      timings_(other.timings_),
      pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      exit_status_(other.exit_status_) {}

Node::~Node() {
  // A reaped node may still have left processes behind. Nothing to report
  // to: the caller is going away.
  if (pid_ > 0) (void)shutdown();
}

std::expected<void, std::string> Node::restart() {
  // Its pid is all that would stop it: never lose that while it may run.
  (void)exited();  // reaps a node that has ended by itself
  if (!reaped_) return std::unexpected(fmt::format("the node (pid {}) is still running", pid_));
  auto pid = launch(params_);
  if (!pid) return std::unexpected(pid.error());
  pid_ = *pid;
  reaped_ = false;
  exit_status_.reset();
  return {};
}

std::optional<ExitStatus> Node::exited() {
  if (!reaped_) {
    auto status = try_wait(pid_);
    if (status && *status) {
      reaped_ = true;
      exit_status_ = **status;
    }
  }
  return exit_status_;
}

void Node::ask_to_stop() const {
  const std::string argv[] = {"kill", "-TERM", "--", "-" + std::to_string(pid_)};
  auto ran = run_command(argv, {.in = Stream::kInherit, .out = Stream::kInherit, .err = Stream::kNull});
  if (ran && ran->status.success()) return;
  // Without it the node would sit out the whole grace and then be killed.
  const std::string why = ran ? "kill " + describe(ran->status) : ran.error();
  if (::kill(-pid_, SIGTERM) == 0) {
    say("{}; sent SIGTERM to the node's process group directly", why);
  } else {
    say("{}; {}", why, os_error("SIGTERM to the node's process group"));
  }
}

void Node::end_the_rest() const {
  ::kill(-pid_, SIGKILL);
  kill_adopted_orphans();
}

std::expected<void, std::string> Node::shutdown() {
  if (reaped_) {
    end_the_rest();
    return {};
  }
  ask_to_stop();

  const auto deadline = std::chrono::steady_clock::now() + timings_.grace;
  for (;;) {
    auto exited = try_wait(pid_);
    if (!exited) return std::unexpected(exited.error());
    if (*exited) {
      reaped_ = true;
      exit_status_ = **exited;
      end_the_rest();
      return {};
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(timings_.poll);
  }
  ::kill(-pid_, SIGKILL);
  if (auto killed = wait_blocking(pid_)) exit_status_ = *killed;
  reaped_ = true;
  end_the_rest();
  return {};
}

}  // namespace kestrova
