#include "util/say.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "util/write_all.h"

namespace kestrova {
namespace {

// Moves to the start of the line and erases it.
constexpr std::string_view kEraseLine = "\r\x1b[K";

std::mutex g_mutex;
bool g_live_line_shown = false;  // under g_mutex

// A failed write is dropped: standard error is where it would be reported.
void write_out(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

}  // namespace

void write_stderr(std::string_view text) {
  std::lock_guard lock(g_mutex);
  if (!g_live_line_shown) {
    write_out(text);
    return;
  }
  // The live line goes first, in the same write, so no line lands on it.
  write_out(std::string(kEraseLine) + std::string(text));
  g_live_line_shown = false;
}

bool stderr_is_terminal() {
  static const bool terminal = ::isatty(STDERR_FILENO) == 1;
  return terminal;
}

void show_live_line(std::string_view text) {
  if (!stderr_is_terminal()) return;
  std::lock_guard lock(g_mutex);
  write_out(std::string(kEraseLine) + std::string(text));
  g_live_line_shown = true;
}

void clear_live_line() {
  std::lock_guard lock(g_mutex);
  if (!g_live_line_shown) return;
  write_out(kEraseLine);
  g_live_line_shown = false;
}

}  // namespace kestrova
