// The node under valgrind, whichever tool: finding valgrind and vgdb, the
// command that wraps the node, and the monitor commands that reach the
// node's valgrind through vgdb while it runs.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

struct Valgrind {
  std::filesystem::path valgrind;  // absolute, found on PATH
  std::filesystem::path vgdb;      // beside it
  std::string version;             // "valgrind-3.19.0"
  std::filesystem::path dir;       // the tool's output and vgdb's pipes; set before the launch
};

// The Debian package that provides valgrind and vgdb.
inline constexpr std::string_view kValgrindPackage = "valgrind";

// Finds valgrind and vgdb through `path_list` (PATH's form) and reads the
// version. Returns the reason when either program is missing or will not run.
[[nodiscard]] std::expected<Valgrind, std::string> find_valgrind(std::string_view path_list);

// The options that let vgdb reach the node: its pipes in `valgrind.dir`.
std::vector<std::string> vgdb_options(const Valgrind& valgrind);

// What the node's command starts with: valgrind and `options`.
std::vector<std::string> valgrind_wrapper(const Valgrind& valgrind, std::vector<std::string> options);

// Sends a monitor command ("zero", "dump ingest", "detailed_snapshot F")
// to the process `pid` and returns what it printed. Fails when vgdb cannot
// reach it or exits otherwise than with 0.
[[nodiscard]] std::expected<std::string, std::string> monitor_command(const Valgrind& valgrind, pid_t pid,
                                                                      std::string_view command);

}  // namespace kestrova
