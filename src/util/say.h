// Progress, warning and error lines on standard error. Each call is one write,
// so lines from different threads never interleave mid-line.
#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace kestrova {

// Writes `text` to standard error with a single write call (retried only for
// the part a short write left over), erasing a live line first. Errors are
// ignored: there is nowhere left to report them.
void write_stderr(std::string_view text);

// A live line at the bottom of a terminal: shown (replacing the one before)
// only when standard error is a terminal, erased by the next ordinary line or
// by clear_live_line. Without a terminal nothing is written at all.
bool stderr_is_terminal();
void show_live_line(std::string_view text);
void clear_live_line();

// Writes "kestrova: " + the formatted message + "\n" as one line.
template <typename... T>
void say(fmt::format_string<T...> format, T&&... args) {
  fmt::memory_buffer line;
  fmt::format_to(std::back_inserter(line), "kestrova: ");
  fmt::format_to(std::back_inserter(line), format, std::forward<T>(args)...);
  line.push_back('\n');
  write_stderr(std::string_view(line.data(), line.size()));
}

}  // namespace kestrova
