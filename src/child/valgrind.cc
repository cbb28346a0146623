/*
 * Looks up valgrind and vgdb once, then builds every command line from the resulting `Valgrind`.
 * `find_valgrind` leaves `dir` empty; the caller fills it in before `vgdb_options` or
 * `monitor_command`, which both derive the pipe prefix from it. Changing `dir` after the launch
 * would leave vgdb looking for the node's pipes in the wrong place.
 */
#include "child/valgrind.h"

#include <fmt/format.h>

#include "child/process.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// One helper for both sides, so they agree: a `dir` of /tmp/run gives --vgdb-prefix=/tmp/run/vgdb.
std::string vgdb_prefix(const Valgrind& valgrind) { return "--vgdb-prefix=" + (valgrind.dir / "vgdb").string(); }

}  // namespace

std::expected<Valgrind, std::string> find_valgrind(std::string_view path_list) {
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
  // Without a newline `find` gives npos, and `substr` keeps the whole output.
  std::string version = ran->output.substr(0, ran->output.find('\n'));
  if (!ran->status.success() || !version.starts_with("valgrind-")) {
    return std::unexpected(fmt::format("{} --version did not name a valgrind version", valgrind->string()));
  }
  return Valgrind{.valgrind = *valgrind, .vgdb = *vgdb, .version = std::move(version), .dir = {}};
}

std::vector<std::string> vgdb_options(const Valgrind& valgrind) { return {"--vgdb=yes", vgdb_prefix(valgrind)}; }

std::vector<std::string> valgrind_wrapper(const Valgrind& valgrind, std::vector<std::string> options) {
  options.insert(options.begin(), valgrind.valgrind.string());
  return options;
}

std::expected<std::string, std::string> monitor_command(const Valgrind& valgrind, pid_t pid,
                                                        std::string_view command) {
  const std::string argv[] = {valgrind.vgdb.string(), vgdb_prefix(valgrind), fmt::format("--pid={}", pid),
                              std::string(command)};
  // vgdb's own messages share the pipe: a failure's last line says why.
  auto ran = run_command(argv, {.in = Stream::kNull, .out = Stream::kCapture, .err = Stream::kCapture});
  if (!ran) return std::unexpected(fmt::format("cannot run vgdb: {}", ran.error()));
  if (!ran->status.success()) {
    std::string_view output = ran->output;
    while (output.ends_with('\n')) output.remove_suffix(1);
    // With the trailing newlines gone, "a\nb\n" yields "b". For a single line `rfind` gives npos,
    // and npos + 1 wraps to 0, so the whole text is taken; empty output stays empty and drops the
    // ": " below.
    const std::string_view last = output.substr(output.rfind('\n') + 1);
    return std::unexpected(fmt::format("vgdb {} to process {} {}{}{}", command, pid, describe(ran->status),
                                       last.empty() ? "" : ": ", last));
  }
  // Standard error was captured too, so a successful reply can also hold vgdb's own messages.
  return ran->output;
}

}  // namespace kestrova
