// The reference node's log: one line per notable event on standard output.
#pragma once

#include <unistd.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

namespace refnode {

template <typename... T>
void log(fmt::format_string<T...> format, T&&... args) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch()).count();
  std::string line = fmt::format("refnode {}.{:03d} ", ms / 1000, static_cast<int>(ms % 1000)) +
                     fmt::format(format, std::forward<T>(args)...) + "\n";
  [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
}

}  // namespace refnode
