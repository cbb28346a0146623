/*
 * Locates valgrind and vgdb, builds the command line that runs a program under callgrind, and
 * drives the running process through vgdb. `find_callgrind` comes first and leaves `dir` empty;
 * the caller fills it in before the options are built, since profile names and vgdb's pipes both
 * derive from it. `dump_profile` and `executed_blocks` go through `callgrind_command`, which
 * addresses one process by pid. Nothing is kept between calls except the files in `dir`, and
 * failures come back as message strings.
 */
#include "child/callgrind.h"

#include <unistd.h>

#include <optional>

#include <fmt/format.h>

#include "child/process.h"
#include "util/decimal.h"
#include "util/os_error.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// `name` in the first directory of `path_list` that holds it as an executable file.
std::optional<fs::path> find_on_path(std::string_view path_list, std::string_view name) {
  while (true) {
    // An empty entry stands for the current directory: "/usr/bin::/opt" tries /usr/bin, then ".",
    // then /opt. With no colon left, `substr` takes the whole remainder, so the last entry is
    // tried before the loop gives up.
    const auto colon = path_list.find(':');
    const std::string_view entry = path_list.substr(0, colon);
    const fs::path candidate = fs::path(entry.empty() ? "." : entry) / name;
    std::error_code ec;
    // The file type is tested too because `access` with X_OK also succeeds on a searchable
    // directory.
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return fs::absolute(candidate, ec);
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path_list.remove_prefix(colon + 1);
  }
}

constexpr int kDumpAttempts = 3;

// Must agree with `--callgrind-out-file`, where valgrind replaces %p with the pid and each dump
// adds a dot and its number. The closing dot keeps pid 12 from matching the files of pid 123.
std::string file_prefix(pid_t pid) { return fmt::format("callgrind.out.{}.", pid); }

}  // namespace

std::expected<Callgrind, std::string> find_callgrind(std::string_view path_list) {
  auto missing = [](std::string_view program) {
    return std::unexpected(fmt::format("{} is not installed (install the Debian package {})", program,
                                       kValgrindPackage));
  };
  const auto valgrind = find_on_path(path_list, "valgrind");
  if (!valgrind) return missing("valgrind");
  const auto vgdb = find_on_path(path_list, "vgdb");
  if (!vgdb) return missing("vgdb");
  const std::string argv[] = {valgrind->string(), "--version"};
  auto ran = run_command(argv, {.in = Stream::kNull, .out = Stream::kCapture, .err = Stream::kNull});
  if (!ran) return std::unexpected(fmt::format("cannot run {}: {}", valgrind->string(), ran.error()));
  std::string version = ran->output.substr(0, ran->output.find('\n'));
  // Both tests are needed: a program may exit with 0 yet print something else, and the first line
  // is what gets stored as the version.
  if (!ran->status.success() || !version.starts_with("valgrind-")) {
    return std::unexpected(fmt::format("{} --version did not name a valgrind version", valgrind->string()));
  }
  return Callgrind{.valgrind = *valgrind, .vgdb = *vgdb, .version = std::move(version), .dir = {}};
}

std::vector<std::string> callgrind_options(const Callgrind& callgrind) {
  return {
      "--tool=callgrind",
      // A node given as a script is counted once it execs the binary.
      "--trace-children=yes",
      // All threads in one profile: the phase's figure is their sum.
      "--separate-threads=no",
      // Threads take turns in order, so the work does not depend on which
      // thread valgrind's lock favours.
      "--fair-sched=yes",
      "--callgrind-out-file=" + (callgrind.dir / "callgrind.out.%p").string(),
      "--vgdb=yes",
      "--vgdb-prefix=" + (callgrind.dir / "vgdb").string(),
  };
}

std::vector<std::string> callgrind_wrapper(const Callgrind& callgrind) {
  std::vector<std::string> wrapper = {callgrind.valgrind.string()};
  for (std::string& option : callgrind_options(callgrind)) wrapper.push_back(std::move(option));
  return wrapper;
}

std::expected<std::string, std::string> callgrind_command(const Callgrind& callgrind, pid_t pid,
                                                          std::string_view command) {
  // The prefix has to equal the one in `callgrind_options`, or vgdb looks for its pipes in the
  // wrong place. The command stays a single argument, even with a space as in "dump ingest".
  const std::string argv[] = {callgrind.vgdb.string(), "--vgdb-prefix=" + (callgrind.dir / "vgdb").string(),
                              fmt::format("--pid={}", pid), std::string(command)};
  // vgdb's own messages share the pipe: a failure's last line says why.
  auto ran = run_command(argv, {.in = Stream::kNull, .out = Stream::kCapture, .err = Stream::kCapture});
  if (!ran) return std::unexpected(fmt::format("cannot run vgdb: {}", ran.error()));
  if (!ran->status.success()) {
    std::string_view output = ran->output;
    while (output.ends_with('\n')) output.remove_suffix(1);
    // For "a\nb" this yields "b". Without a newline `rfind` returns npos, and adding 1 wraps to 0,
    // so the whole text is taken.
    const std::string_view last = output.substr(output.rfind('\n') + 1);
    return std::unexpected(fmt::format("vgdb {} to process {} {}{}{}", command, pid, describe(ran->status),
                                       last.empty() ? "" : ": ", last));
  }
  return ran->output;
}

std::expected<fs::path, std::string> dump_profile(const Callgrind& callgrind, pid_t pid, std::string_view name) {
  // Callgrind numbers each dump of a process; the earlier ones were renamed,
  // so the one left is this one. vgdb may give up waiting on a crowded
  // machine while the dump is made regardless, so the file decides.
  const std::string prefix = file_prefix(pid);
  auto find_dump = [&]() -> std::optional<fs::path> {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(callgrind.dir, ec)) {
      const std::string file = entry.path().filename().string();
      // The rest of the name must be a decimal number, so callgrind.out.12.3 counts as a dump of
      // process 12.
      if (file.starts_with(prefix) && parse_decimal(std::string_view(file).substr(prefix.size()))) return entry.path();
    }
    return std::nullopt;
  };
  std::expected<std::string, std::string> dumped;
  std::optional<fs::path> dump;
  // Asks again only while no dump file is found; a vgdb error alone neither ends the loop nor
  // fails the call. If all three attempts leave nothing, the last one's error is reported.
  for (int attempt = 0; attempt < kDumpAttempts && !dump; ++attempt) {
    dumped = callgrind_command(callgrind, pid, fmt::format("dump {}", name));
    dump = find_dump();
  }
  if (!dump) {
    if (!dumped) return std::unexpected(dumped.error());
    return std::unexpected(fmt::format("vgdb dumped process {}, but no profile appeared in {}", pid, callgrind.dir.string()));
  }
  const fs::path target = callgrind.dir / fmt::format("{}.callgrind", name);
  std::error_code ec;
  // The new name no longer starts with the prefix, so the next call's search cannot pick this
  // profile up again. An existing profile of the same name is replaced.
  fs::rename(*dump, target, ec);
  if (ec) return std::unexpected(file_error("cannot rename", dump->string(), ec));
  return target;
}

std::expected<uint64_t, std::string> executed_blocks(const Callgrind& callgrind, pid_t pid) {
  auto status = callgrind_command(callgrind, pid, "status internal");
  if (!status) return std::unexpected(status.error());
  // Searched for rather than expected at the start, because the output can also hold vgdb's own
  // messages.
  constexpr std::string_view kKey = "executed-bbs: ";
  const auto at = status->find(kKey);
  if (at == std::string::npos) return std::unexpected(fmt::format("process {}'s callgrind status has no {}", pid, kKey));
  const auto start = at + kKey.size();
  // In "executed-bbs: 1234\n" the number starts at 14 and the newline is at 18, giving four
  // characters. If no newline follows, the length is oversized and `substr` cuts it at the end of
  // the text.
  const auto value = parse_decimal(std::string_view(*status).substr(start, status->find('\n', start) - start));
  if (!value) return std::unexpected(fmt::format("process {}'s callgrind status has a bad {}", pid, kKey));
  return *value;
}

}  // namespace kestrova
