#include "util/say.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace kestrova {
namespace {

// Moves to the start of the line and erases it.
constexpr std::string_view kEraseLine = "\r\x1b[K";

std::mutex g_mutex;
bool g_live_line_shown = false;  // under g_mutex

void write_all(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void write_stderr(std::string_view text) {
  std::lock_guard lock(g_mutex);
  if (!g_live_line_shown) {
    write_all(text);
    return;
  }
  // The live line goes first, in the same write, so no line lands on it.
  write_all(std::string(kEraseLine) + std::string(text));
  g_live_line_shown = false;
}

bool stderr_is_terminal() {
  static const bool terminal = ::isatty(STDERR_FILENO) == 1;
  return terminal;
}

void show_live_line(std::string_view text) {
  if (!stderr_is_terminal()) return;
  std::lock_guard lock(g_mutex);
  write_all(std::string(kEraseLine) + std::string(text));
  g_live_line_shown = true;
}

void clear_live_line() {
  std::lock_guard lock(g_mutex);
  if (!g_live_line_shown) return;
  write_all(kEraseLine);
  g_live_line_shown = false;
}

}  // namespace kestrova
