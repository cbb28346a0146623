#include "child/log_tail.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "util/fd.h"
#include "util/read_all.h"
#include "util/say.h"
#include "util/utf8.h"

namespace kestrova {
namespace {

// The file's last kTailBytes, and whether the read began past its start,
// at `offset`.
struct End {
  std::string bytes;
  bool cut = false;
  uint64_t offset = 0;
};

std::optional<End> read_end(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  End end;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && static_cast<size_t>(info.st_size) > kTailBytes) {
    end.cut = true;
    end.offset = static_cast<uint64_t>(info.st_size) - kTailBytes;
  }
  // A pipe or a device has no offset: it is read from where it stands.
  BoundedRead got = read_up_to(fd.get(), kTailBytes, end.cut ? std::optional(end.offset) : std::nullopt);
  // A pipe with nothing in it yet is an empty log, not a missing one.
  if (got.bytes.empty() && got.error != 0 && got.error != EAGAIN) return std::nullopt;
  end.bytes = std::move(got.bytes);
  return end;
}

// Up to `max` bytes from the file's start.
std::string read_start(const std::filesystem::path& path, uint64_t max) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return "";
  return read_up_to(fd.get(), max, 0).bytes;
}

// The lines of `text`, "\r\n" endings stripped; a last line without its
// newline counts, an empty end does not.
std::vector<std::string_view> split_lines(std::string_view rest) {
  std::vector<std::string_view> lines;
  while (!rest.empty()) {
    size_t line_end = rest.find('\n');
    std::string_view line = rest.substr(0, line_end);
    if (line_end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 1);
  }
  return lines;
}

std::string joined(const std::vector<std::string_view>& lines, size_t first, size_t end) {
  std::string out;
  for (size_t i = first; i < end; ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

// Valgrind's own lines start with "==PID==". Under --instructions or --heap
// its banner fills the log's first lines, before anything the node says.
bool is_valgrinds(std::string_view line) {
  if (!line.starts_with("==")) return false;
  const size_t digits = line.find_first_not_of("0123456789", 2);
  return digits != 2 && digits != std::string_view::npos && line.substr(digits).starts_with("==");
}

// The first `n` of lines[0, end) that are the node's, not valgrind's.
std::string first_node_lines(const std::vector<std::string_view>& lines, size_t end, size_t n) {
  std::vector<std::string_view> kept;
  for (size_t i = 0; i < end && kept.size() < n; ++i) {
    if (!is_valgrinds(lines[i])) kept.push_back(lines[i]);
  }
  return joined(kept, 0, kept.size());
}

}  // namespace

std::string tail(const std::filesystem::path& path, size_t n) {
  std::optional<End> end = read_end(path);
  if (!end) return "(no log)";
  const std::string text = to_utf8_lossy(end->bytes);
  std::string_view rest = text;
  if (end->cut) {
    const size_t first_line = rest.find('\n');
    rest = first_line == std::string_view::npos ? std::string_view() : rest.substr(first_line + 1);
  }
  const std::vector<std::string_view> lines = split_lines(rest);
  return joined(lines, lines.size() > n ? lines.size() - n : 0, lines.size());
}

std::string head_before_tail(const std::filesystem::path& path, size_t n, size_t tail_n) {
  std::optional<End> end = read_end(path);
  if (!end) return "";
  if (!end->cut) {
    // The whole file is at hand: the head stops where the tail begins.
    const std::string text = to_utf8_lossy(end->bytes);
    const std::vector<std::string_view> lines = split_lines(text);
    if (lines.size() <= tail_n) return "";
    return first_node_lines(lines, lines.size() - tail_n, n);
  }
  // The tail lies within the last kTailBytes; the head is read from before them.
  const std::string start = read_start(path, std::min<uint64_t>(kHeadBytes, end->offset));
  const size_t whole = start.rfind('\n');
  if (whole == std::string::npos) return "";
  const std::string text = to_utf8_lossy(std::string_view(start).substr(0, whole + 1));
  const std::vector<std::string_view> lines = split_lines(text);
  return first_node_lines(lines, lines.size(), n);
}

void print_log_ends(const std::filesystem::path& path) {
  constexpr size_t kHeadLines = 10, kTailLines = 40;
  std::string text;
  if (std::string head = head_before_tail(path, kHeadLines, kTailLines); !head.empty()) {
    text = "--- node log head ---\n" + head + "\n";
  }
  write_stderr(text + "--- node log tail ---\n" + tail(path, kTailLines) + "\n");
}

}  // namespace kestrova
