// Arbitrary log files: the tail is at most the asked number of lines, valid
// UTF-8, and the end of the file as the lossy decoding reads it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "child/log_tail.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t lines = data[0] % 50;
  // An unlinked file, reached through /proc: nothing is left behind.
  static std::FILE* file = std::tmpfile();
  if (file == nullptr || ::ftruncate(::fileno(file), 0) != 0) std::abort();
  if (::pwrite(::fileno(file), data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1)) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(::fileno(file));

  const std::string tail = kestrova::tail(path, lines);
  if (!kestrova::is_valid_utf8(tail)) std::abort();
  size_t newlines = 0;
  for (char c : tail) newlines += c == '\n';
  if (!tail.empty() && newlines + 1 > lines) std::abort();
  if (lines == 0 && !tail.empty()) std::abort();
  // Every line of the tail stands in the file, in order, at its end.
  const std::string text = kestrova::to_utf8_lossy(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  std::string_view rest = text;
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  if (tail.find('\r') == std::string::npos && text.find('\r') == std::string::npos && !rest.ends_with(tail)) {
    std::abort();
  }
  return 0;
}
