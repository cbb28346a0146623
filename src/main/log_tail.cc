/*
 * Shows the end of a log without reading all of it. read_end fetches a bounded block of bytes,
 * tail splits it into lines and joins the last ones, and print_log_tail writes them out for a
 * failure report.
 */
#include "main/log_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "util/fd.h"
#include "util/say.h"
#include "util/utf8.h"

namespace kestrova {
namespace {

// The file's last kTailBytes, and whether the read began past its start.
struct End {
  std::string bytes;
  bool cut = false;
};

std::optional<End> read_end(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and the reads from
  // waiting for data.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  End end;
  struct stat info {};
  // Only a regular file has a size to seek by; other files, and short logs, are read from where
  // they open.
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && static_cast<size_t>(info.st_size) > kTailBytes) {
    if (::lseek(fd.get(), info.st_size - static_cast<off_t>(kTailBytes), SEEK_SET) < 0) return std::nullopt;
    end.cut = true;
  }
  end.bytes.resize(kTailBytes);
  size_t got = 0;
  while (got < kTailBytes) {
    const ssize_t n = ::read(fd.get(), end.bytes.data() + got, kTailBytes - got);
    if (n < 0 && errno == EINTR) continue;
    // An error counts as unreadable only when nothing was read before it; otherwise the bytes
    // already read are kept. EAGAIN with nothing read gives an empty tail, not "(no log)".
    if (n < 0 && got == 0 && errno != EAGAIN) return std::nullopt;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  end.bytes.resize(got);
  return end;
}

}  // namespace

std::string tail(const std::filesystem::path& path, size_t n) {
  std::optional<End> end = read_end(path);
  if (!end) return "(no log)";
  // Must outlive `rest` and `lines`, which are views into it.
  const std::string text = to_utf8_lossy(end->bytes);
  std::string_view rest = text;
  // The read may have begun in the middle of a line, so everything up to the first newline is
  // dropped. A block with no newline leaves nothing.
  if (end->cut) {
    const size_t first_line = rest.find('\n');
    rest = first_line == std::string_view::npos ? std::string_view() : rest.substr(first_line + 1);
  }

  std::vector<std::string_view> lines;
  // A final newline adds no empty line, but blank lines in between count: "a\n\nb\n" gives "a", ""
  // and "b".
  while (!rest.empty()) {
    size_t line_end = rest.find('\n');
    std::string_view line = rest.substr(0, line_end);
    if (line_end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 1);
  }
  // Compared before subtracting, as the unsigned difference would wrap when there are fewer than
  // `n` lines.
  size_t first = lines.size() > n ? lines.size() - n : 0;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

void print_log_tail(const std::filesystem::path& path) {
  write_stderr("--- node log tail ---\n" + tail(path, 40) + "\n");
}

}  // namespace kestrova
