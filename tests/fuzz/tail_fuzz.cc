// Arbitrary log files: the tail is at most the asked number of lines, valid
// UTF-8 (or the "(no log)" stand-in) and the file's own end.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "main/log_tail.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t lines = data[0] % 50;
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("kestrova-tail-fuzz-" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string tail = kestrova::tail(path, lines);
  if (!kestrova::is_valid_utf8(text)) {
    if (tail != "(no log)") std::abort();
    return 0;
  }
  size_t newlines = 0;
  for (char c : tail) newlines += c == '\n';
  if (!tail.empty() && newlines + 1 > lines) std::abort();
  if (lines == 0 && !tail.empty()) std::abort();
  // Every line of the tail stands in the file, in order, at its end.
  std::string_view rest = text;
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  if (tail.find('\r') == std::string::npos && text.find('\r') == std::string::npos && !rest.ends_with(tail)) {
    std::abort();
  }
  return 0;
}
