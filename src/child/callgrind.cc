#include "child/callgrind.h"

#include <optional>

#include <fmt/format.h>

#include "util/decimal.h"
#include "util/interrupt.h"
#include "util/os_error.h"
#include "util/read_all.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// The dumps of `pid` waiting in `dir`: callgrind numbers each dump of a
// process, and the earlier ones were renamed.
std::vector<fs::path> dumps_of(const fs::path& dir, pid_t pid) {
  const std::string prefix = fmt::format("callgrind.out.{}.", pid);
  std::vector<fs::path> dumps;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string file = entry.path().filename().string();
    if (file.starts_with(prefix) && parse_decimal(std::string_view(file).substr(prefix.size()))) {
      dumps.push_back(entry.path());
    }
  }
  return dumps;
}

// Callgrind writes the totals last: a file without them is still being written.
bool whole(const fs::path& dump) {
  auto text = read_all(dump);
  return text && (text->starts_with("totals:") || text->find("\ntotals:") != std::string::npos);
}

std::string names(const std::vector<fs::path>& paths) {
  std::string text;
  for (const fs::path& path : paths) text += (text.empty() ? "" : ", ") + path.filename().string();
  return text;
}

}  // namespace

std::vector<std::string> callgrind_options(const Valgrind& valgrind) {
  std::vector<std::string> options = {
      "--tool=callgrind",
      // A node given as a script is counted once it execs the binary.
      "--trace-children=yes",
      // All threads in one profile: the phase's figure is their sum.
      "--separate-threads=no",
      // Threads take turns in order, so the work does not depend on which
      // thread valgrind's lock favours.
      "--fair-sched=yes",
      "--callgrind-out-file=" + (valgrind.dir / "callgrind.out.%p").string(),
  };
  for (std::string& option : vgdb_options(valgrind)) options.push_back(std::move(option));
  return options;
}

std::expected<fs::path, std::string> dump_profile(const Valgrind& valgrind, pid_t pid, std::string_view name,
                                                  const DumpWait& wait) {
  if (auto left = dumps_of(valgrind.dir, pid); !left.empty()) {
    return std::unexpected(fmt::format("a profile of process {} was left in {} before the dump ({}): cannot tell "
                                       "which is this phase's",
                                       pid, valgrind.dir.string(), names(left)));
  }
  // vgdb may give up waiting on a crowded machine while the dump is made
  // regardless, so from here on the file decides, and no second dump is asked for.
  const auto dumped = monitor_command(valgrind, pid, fmt::format("dump {}", name));
  const auto deadline = std::chrono::steady_clock::now() + wait.limit;
  std::vector<fs::path> dumps;
  for (;;) {
    dumps = dumps_of(valgrind.dir, pid);
    if (dumps.size() > 1) {
      return std::unexpected(fmt::format("{} profiles of process {} appeared in {} for one dump ({}): cannot tell "
                                         "which is this phase's",
                                         dumps.size(), pid, valgrind.dir.string(), names(dumps)));
    }
    if (dumps.size() == 1 && whole(dumps[0])) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      if (!dumps.empty()) {
        return std::unexpected(fmt::format("the profile {} had no totals after {} ms: it was cut short",
                                           dumps[0].string(), wait.limit.count()));
      }
      if (!dumped) return std::unexpected(dumped.error());
      return std::unexpected(
          fmt::format("vgdb dumped process {}, but no profile appeared in {}", pid, valgrind.dir.string()));
    }
    if (!pause_for(wait.poll)) return std::unexpected("interrupted while waiting for the dump");
  }
  const fs::path target = valgrind.dir / fmt::format("{}.callgrind", name);
  std::error_code ec;
  fs::rename(dumps[0], target, ec);
  if (ec) return std::unexpected(file_error("cannot rename", dumps[0].string(), ec));
  return target;
}

std::expected<uint64_t, std::string> executed_blocks(const Valgrind& valgrind, pid_t pid) {
  auto status = monitor_command(valgrind, pid, "status internal");
  if (!status) return std::unexpected(status.error());
  constexpr std::string_view kKey = "executed-bbs: ";
  const auto at = status->find(kKey);
  if (at == std::string::npos) return std::unexpected(fmt::format("process {}'s callgrind status has no {}", pid, kKey));
  const auto start = at + kKey.size();
  const auto value = parse_decimal(std::string_view(*status).substr(start, status->find('\n', start) - start));
  if (!value) return std::unexpected(fmt::format("process {}'s callgrind status has a bad {}", pid, kKey));
  return *value;
}

}  // namespace kestrova
