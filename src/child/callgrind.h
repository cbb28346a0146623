// The node under valgrind's callgrind: the command that wraps it, and the
// monitor commands (through vgdb) that zero its counters and dump a profile
// while it runs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

struct Callgrind {
  std::filesystem::path valgrind;  // absolute, found on PATH
  std::filesystem::path vgdb;      // beside it
  std::string version;             // "valgrind-3.19.0"
  std::filesystem::path dir;       // the profiles and vgdb's pipes; set before the launch
};

// The Debian package that provides valgrind and vgdb.
inline constexpr std::string_view kValgrindPackage = "valgrind";

// Finds valgrind and vgdb through `path_list` (PATH's form) and reads the
// version. Returns the reason when either program is missing or will not run.
[[nodiscard]] std::expected<Callgrind, std::string> find_callgrind(std::string_view path_list);

// Valgrind's options for the node, in order: they are recorded with the run.
std::vector<std::string> callgrind_options(const Callgrind& callgrind);

// What the node's command starts with: valgrind and its options.
std::vector<std::string> callgrind_wrapper(const Callgrind& callgrind);

// Sends a callgrind monitor command ("zero", "dump ingest", "status
// internal") to the process `pid` and returns what it printed. Fails when
// vgdb cannot reach it or exits otherwise than with 0.
[[nodiscard]] std::expected<std::string, std::string> callgrind_command(const Callgrind& callgrind, pid_t pid,
                                                                        std::string_view command);

// Dumps what `pid` counted since the last zero or dump, and renames the
// profile to `<dir>/<name>.callgrind`; returns that path.
[[nodiscard]] std::expected<std::filesystem::path, std::string> dump_profile(const Callgrind& callgrind, pid_t pid,
                                                                             std::string_view name);

// The basic blocks `pid` has executed since it started: a count that never
// goes down, cheap to read, and still only while the node is idle.
[[nodiscard]] std::expected<uint64_t, std::string> executed_blocks(const Callgrind& callgrind, pid_t pid);

}  // namespace kestrova
