#include "util/interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kestrova {
namespace {

volatile sig_atomic_t g_signal = 0;
// Self-pipe: written once on the first interrupt and never drained, so it
// stays readable and every later poll on it returns at once.
int g_wake[2] = {-1, -1};
std::once_flag g_pipe_once;
std::atomic<InterruptCallback> g_callback{nullptr};

void make_pipe() {
  if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
}

int wake_fd() {
  std::call_once(g_pipe_once, make_pipe);
  return g_wake[0];
}

void handle_signal(int signal) {
  int saved = errno;
  if (g_signal == 0) g_signal = signal;
  if (g_wake[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_wake[1], &byte, 1);
  }
  errno = saved;
}

// Waits for the wake pipe, then runs the callback once.
void watch() {
  struct pollfd p = {wake_fd(), POLLIN, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  if (InterruptCallback callback = g_callback.load()) callback();
}

}  // namespace

void install_interrupt_handlers() {
  wake_fd();
  struct sigaction action = {};
  action.sa_handler = handle_signal;
  // Kept for every signal: once the clean-up has begun, a second interrupt
  // must not cut it short (the node's stop is bounded by its grace).
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // A closed standard error (`kestrova | head`) must not kill the run before
  // it has cleaned up: writes fail with EPIPE instead. Children get the
  // default back (see the node launch and run_command).
  ::signal(SIGPIPE, SIG_IGN);
  std::thread(watch).detach();
}

int interrupted() { return g_signal; }

bool pause_for(std::chrono::nanoseconds duration) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + duration;
  struct pollfd p = {wake_fd(), POLLIN, 0};
  while (g_signal == 0) {
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) {
      // Sub-millisecond rest: not worth a poll, and never a busy loop.
      if (steady_clock::now() < deadline) std::this_thread::sleep_until(deadline);
      return g_signal == 0;
    }
    if (::poll(&p, 1, static_cast<int>(std::min<milliseconds::rep>(left.count(), 1 << 30))) > 0) break;
  }
  return false;
}

void on_interrupt(InterruptCallback callback) { g_callback.store(callback); }

}  // namespace kestrova
