/*
 * Forks the kestrova binary with its output on descriptors the parent reads, then turns what
 * arrives into an Outcome. Waiting for a text and finishing both take standard error through the
 * same drain into the same list, so records read while waiting are still in the final result.
 * Finishing reads standard error to its end, then standard output, and reaps the child last. The
 * free functions at the end poll for the state of other processes, through a record file or /proc.
 */
#include "e2e/kestrova_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <cstdlib>
#include <stdexcept>

#include "support/eventually.h"

extern char** environ;

namespace kestrova::testing {

std::string Outcome::err() const {
  std::string all;
  for (const auto& w : err_writes) all += w;
  return all;
}

KestrovaProcess::KestrovaProcess(const Launch& launch) {
  const char* bin = KESTROVA_BIN;
  int err_pair[2], out_pipe[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, err_pair) != 0) throw std::runtime_error("socketpair");
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  // Inherited names that the launch sets are dropped first, so its value is the single entry for
  // that name.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (!launch.env.contains(name)) env_strings.push_back(entry);
  }
  for (const auto& [k, v] : launch.env) env_strings.push_back(k + "=" + v);
  std::vector<std::string> argv_strings = {bin};
  argv_strings.insert(argv_strings.end(), launch.args.begin(), launch.args.end());
  // These pointers reach into the strings above, so neither string vector may change before
  // execve.
  std::vector<char*> argv, envp;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pair[1], 2);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) != 0) ::_exit(127);
    ::execve(bin, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pair[1]);
  // The parent's write ends are closed by now; an open copy here would keep the reads from ever
  // seeing end of file.
  out_fd_ = out_pipe[0];
  err_fd_ = err_pair[0];
}

KestrovaProcess::~KestrovaProcess() {
  // After finish the pid is -1, and kill with -1 would signal every process it may.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(out_fd_);
  ::close(err_fd_);
}

// Takes at most one record; a timeout of -1 waits without limit.
void KestrovaProcess::drain(int timeout_ms) {
  struct pollfd p = {err_fd_, POLLIN, 0};
  if (!err_open_ || ::poll(&p, 1, timeout_ms) <= 0) return;
  char buffer[1 << 16];
  ssize_t n = ::recv(err_fd_, buffer, sizeof buffer, 0);
  if (n <= 0) {
    err_open_ = false;
    return;
  }
  outcome_.err_writes.emplace_back(buffer, static_cast<size_t>(n));
}

bool KestrovaProcess::wait_for_err(const std::string& text, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  size_t seen = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    for (; seen < outcome_.err_writes.size(); ++seen) {
      if (outcome_.err_writes[seen].find(text) != std::string::npos) return true;
    }
    // Checked after the scan, so the last records before end of file are still searched.
    if (!err_open_) return false;
    drain(100);
  }
  return false;
}

Outcome KestrovaProcess::finish() {
  while (err_open_) drain(-1);
  char buffer[4096];
  for (ssize_t n; (n = ::read(out_fd_, buffer, sizeof buffer)) > 0;) outcome_.out.append(buffer, n);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // A child killed by SIGKILL (9) gives 137.
  outcome_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome_;
}

Outcome run_kestrova(const Launch& launch) { return KestrovaProcess(launch).finish(); }

// The pid of the node a running kestrova launched, from the fake's record.
pid_t fake_node_pid(const std::string& err_text) {
  std::smatch m;
  std::string text = err_text;
  if (!std::regex_search(text, m, std::regex("\\(data ([^,]+), budget"))) return -1;
  std::filesystem::path record = std::filesystem::path(m[1].str()) / "fake-node.record";
  pid_t pid = -1;
  // The record may not be written yet, so reading is retried; on timeout the pid stays -1.
  eventually([&] {
    std::ifstream in(record);
    std::string line;
    if (std::getline(in, line) && line.starts_with("pid: ")) pid = std::stoi(line.substr(5));
    return pid > 0;
  });
  return pid;
}

bool process_gone(pid_t pid) {
  return eventually([pid] {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool zombie = false;
    while (std::getline(status, line)) {
      if (line.starts_with("State:")) zombie = line.find('Z') != std::string::npos;
    }
    // A zombie has exited and only awaits its parent's wait.
    return !status.is_open() || zombie;
  });
}


}  // namespace kestrova::testing
