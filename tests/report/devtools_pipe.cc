/*
 * Starts a headless Chromium as a child process and drives it with JSON messages over two pipes,
 * each message ended by a NUL byte. The constructor forks and then waits to learn whether the exec
 * worked; commands need a browser for which started() is true. call() numbers a command, writes it
 * with send() and pulls messages with next_message() until the matching id arrives, keeping the
 * events it passes in events_. open_page() is built on call() and sets the session id that later
 * commands carry. There is no reader thread, so events are gathered only while one of these
 * methods is waiting.
 */
#include "devtools_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "util/os_error.h"

namespace kestrova::testing {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kChromium = "/usr/bin/chromium";

DevToolsBrowser::DevToolsBrowser(const std::filesystem::path& profile) {
  // A browser that died must fail a write, not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  // O_CLOEXEC on all three pipes: the browser keeps only the copies on fds 3 and 4, as dup2 does
  // not carry the flag over.
  int commands[2], replies[2], exec_report[2];
  if (::pipe2(commands, O_CLOEXEC) != 0) return;
  if (::pipe2(replies, O_CLOEXEC) != 0 || ::pipe2(exec_report, O_CLOEXEC) != 0) {
    ::close(commands[0]);
    ::close(commands[1]);
    return;
  }
  const std::string profile_flag = "--user-data-dir=" + profile.string();
  // Its own temporary files (the singleton socket's directory) go into the
  // profile as well, so they go with the test's directory.
  std::error_code ignored;
  std::filesystem::create_directories(profile, ignored);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // An inherited TMPDIR is dropped, so that the entry added below is the only one.
    if (!std::string_view(*entry).starts_with("TMPDIR=")) environment.emplace_back(*entry);
  }
  environment.push_back("TMPDIR=" + profile.string());
  // envp points into the strings of `environment`, which must not change after this. All of it is
  // built before the fork, so the child has only system calls left to make.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const char* argv[] = {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                        "--disable-background-networking", "--disable-component-update", "--disable-sync",
                        "--remote-debugging-pipe", "--window-size=1100,900", profile_flag.c_str(), nullptr};
  pid_ = ::fork();
  if (pid_ == 0) {
    // A group of its own, so its helpers end with it; and it ends with the test.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The browser reads commands on fd 3 and writes replies on fd 4. Copies
    // above both first, so that neither dup2 lands on an end still needed.
    int command_end = ::fcntl(commands[0], F_DUPFD, 10);
    int reply_end = ::fcntl(replies[1], F_DUPFD, 10);
    ::dup2(command_end, 3);
    ::dup2(reply_end, 4);
    ::close(command_end);
    ::close(reply_end);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execve(kChromium, const_cast<char* const*>(argv), envp.data());
    // Reached only when execve failed. The number goes to the parent as raw bytes, and _exit skips
    // the exit handlers copied from the test process.
    const int error = errno;
    (void)!::write(exec_report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(commands[0]);
  ::close(replies[1]);
  ::close(exec_report[1]);
  to_browser_ = commands[1];
  from_browser_ = replies[0];
  // The report pipe closes on a successful exec, or carries exec's error.
  int error = 0;
  ssize_t n;
  // The parent's own write end has to be closed by now: while it was open, a successful exec would
  // bring no end of file and this read would block.
  while ((n = ::read(exec_report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(exec_report[0]);
  if (pid_ > 0 && n == static_cast<ssize_t>(sizeof error)) {
    ::waitpid(pid_, nullptr, 0);
    // The child is already reaped; -1 makes started() false and keeps the destructor from
    // signalling a group.
    pid_ = -1;
    error_ = std::string("cannot start ") + kChromium + ": " + error_text(error);
  } else if (pid_ < 0) {
    error_ = os_error("fork");
  }
}

DevToolsBrowser::~DevToolsBrowser() {
  // A negative pid addresses the whole group, and signal 0 only asks whether a member is left. The
  // wait is bounded at 500 times 10 ms, about five seconds.
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Its helpers are not our children: wait until the group is empty, so
    // nothing writes into the profile once the test removes it.
    for (int i = 0; i < 500 && ::kill(-pid_, 0) == 0; ++i) ::usleep(10000);
  }
  if (to_browser_ >= 0) ::close(to_browser_);
  if (from_browser_ >= 0) ::close(from_browser_);
}

bool DevToolsBrowser::send(const json& message) {
  std::string text = message.dump();
  // dump() escapes control characters, so a NUL can only be the end of a message.
  text.push_back('\0');
  // A pipe may take just part of the text; the loop goes on from `sent`.
  for (size_t sent = 0; sent < text.size();) {
    ssize_t n = ::write(to_browser_, text.data() + sent, text.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// One read may bring several messages or half of one, so the rest stays in buffer_ for the next
// call. A whole message already buffered is returned even after the deadline.
std::optional<json> DevToolsBrowser::next_message(Clock::time_point deadline) {
  for (;;) {
    if (size_t end = buffer_.find('\0'); end != std::string::npos) {
      json message = json::parse(buffer_.substr(0, end), nullptr, false);
      buffer_.erase(0, end + 1);
      if (message.is_discarded()) return std::nullopt;
      return message;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A negative timeout would make poll wait without end.
    if (left <= 0) return std::nullopt;
    pollfd p = {from_browser_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[65536];
    ssize_t n = ::read(from_browser_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::optional<json> DevToolsBrowser::call(const std::string& method, json params, std::chrono::seconds limit) {
  const int id = next_id_++;
  json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session_.empty()) message["sessionId"] = session_;
  if (!send(message)) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  while (auto reply = next_message(deadline)) {
    if (!reply->contains("id")) {
      events_.push_back(std::move(*reply));
      continue;
    }
    // A reply with another id, such as a late one to a call that gave up, is dropped.
    if ((*reply)["id"] != id) continue;
    if (reply->contains("error")) return std::nullopt;
    return (*reply)["result"];
  }
  return std::nullopt;
}

bool DevToolsBrowser::open_page(const std::string& url) {
  auto target = call("Target.createTarget", {{"url", "about:blank"}});
  if (!target) return false;
  auto attached = call("Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}});
  if (!attached) return false;
  session_ = (*attached)["sessionId"];
  // Enabled before the navigation, so that events from the start of the load are reported too.
  for (const char* domain : {"Runtime.enable", "Log.enable", "Network.enable", "Page.enable"}) {
    if (!call(domain)) return false;
  }
  if (!call("Page.navigate", {{"url", url}})) return false;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  // The load event may arrive ahead of the reply to Page.navigate; call() has then put it into
  // events_, where the loop below would not see it.
  for (const json& event : events_) {
    if (event.value("method", "") == "Page.loadEventFired") return true;
  }
  while (auto message = next_message(deadline)) {
    const bool loaded = message->value("method", "") == "Page.loadEventFired";
    if (!message->contains("id")) events_.push_back(std::move(*message));
    if (loaded) return true;
  }
  return false;
}

// Collects six bits a character and puts out a byte once eight are waiting: "TWFu" is 19, 22, 5,
// 46 and gives "Man". Characters outside the alphabet, '=' and line breaks included, are skipped,
// and fewer than eight bits left at the end are dropped.
std::string decode_base64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

}  // namespace kestrova::testing
