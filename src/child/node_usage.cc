/*
 * Turns the text of a process's stat and status files into numbers, and lowers its peak memory
 * mark through clear_refs. The parse functions work on plain text; the functions that take a pid
 * read the file, hand its text over and put the path in front of a parse error. For one window,
 * call reset_peak_rss at its start and peak_rss_kib at its end. CPU time has no reset, so a
 * window's share is the difference of two cpu_seconds readings.
 */
#include "child/node_usage.h"

#include <fcntl.h>
#include <unistd.h>

#include "util/decimal.h"
#include "util/fd.h"
#include "util/os_error.h"

namespace kestrova {
namespace {

// The whitespace-separated field `index` (0 for the first) of `text`.
std::string_view field(std::string_view text, size_t index) {
  size_t at = 0;
  for (size_t i = 0;; ++i) {
    at = text.find_first_not_of(' ', at);
    // A run of spaces counts as one separator, and a text with too few fields gives an empty view.
    if (at == std::string_view::npos) return {};
    const size_t end = std::min(text.find(' ', at), text.size());
    if (i == index) return text.substr(at, end - at);
    at = end;
  }
}

}  // namespace

std::expected<uint64_t, std::string> parse_cpu_ticks(std::string_view stat) {
  // The command name in parentheses may hold spaces and parentheses of its
  // own; the fields after the last ')' start with the state (field 3), so
  // utime, stime, cutime and cstime (fields 14 to 17) are 11 to 14 here.
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::unexpected("no command name in the stat line");
  const std::string_view rest = stat.substr(close + 1);
  uint64_t ticks = 0;
  // In "7 (a) b) S 1 ..." the rest begins at " S", so field n of the line has index n - 3.
  for (size_t index = 11; index <= 14; ++index) {
    const std::optional<uint64_t> value = parse_decimal(field(rest, index));
    if (!value) return std::unexpected("the stat line's CPU times are not counts");
    ticks += *value;
  }
  return ticks;
}

std::expected<uint64_t, std::string> parse_status_kib(std::string_view status, std::string_view name) {
  for (size_t at = 0; at < status.size();) {
    const size_t end = std::min(status.find('\n', at), status.size());
    std::string_view line = status.substr(at, end - at);
    at = end + 1;
    // The colon must follow at once, so that asking for "Vm" does not match "VmHWM:".
    if (!line.starts_with(name) || line.substr(name.size(), 1) != ":") continue;
    line.remove_prefix(name.size() + 1);
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    const size_t digits = std::min(line.find(' '), line.size());
    // "VmHWM:   1234 kB" is down to "1234 kB" here: digits is 4 and what follows must be exactly "
    // kB". The first line with the name decides; if it is malformed the search ends in the error.
    if (line.substr(digits) != " kB") break;
    if (const std::optional<uint64_t> kib = parse_decimal(line.substr(0, digits))) return *kib;
    break;
  }
  return std::unexpected("no " + std::string(name) + " figure in kB");
}

std::expected<double, std::string> cpu_seconds(pid_t pid, const std::filesystem::path& proc) {
  const auto path = proc_file(pid, "stat", proc);
  auto text = read_proc_text(path);
  if (!text) return std::unexpected(text.error());
  auto ticks = parse_cpu_ticks(*text);
  if (!ticks) return std::unexpected(path.string() + ": " + ticks.error());
  // At 100 ticks per second, 250 ticks are 2.5 seconds.
  return static_cast<double>(*ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::expected<void, std::string> reset_peak_rss(pid_t pid, const std::filesystem::path& proc) {
  // "5" resets the peak resident set size (Linux 4.0 and later).
  const auto path = proc_file(pid, "clear_refs", proc);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd || ::write(fd.get(), "5", 1) != 1) return std::unexpected(os_error(path.string()));
  return {};
}

std::expected<uint64_t, std::string> peak_rss_kib(pid_t pid, const std::filesystem::path& proc) {
  const auto path = proc_file(pid, "status", proc);
  auto text = read_proc_text(path);
  if (!text) return std::unexpected(text.error());
  // The kernel's high-water mark of resident memory, the one reset_peak_rss lowers.
  auto kib = parse_status_kib(*text, "VmHWM");
  if (!kib) return std::unexpected(path.string() + ": " + kib.error());
  return *kib;
}

}  // namespace kestrova
