// The node under valgrind's callgrind: its options, and the monitor
// commands that zero its counters and dump a profile while it runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "child/valgrind.h"

namespace kestrova {

// Callgrind's options for the node, in order: they are recorded with the run.
std::vector<std::string> callgrind_options(const Valgrind& valgrind);

// How long a dump may take to land in full once asked for, and how often
// the directory is looked at meanwhile.
struct DumpWait {
  std::chrono::milliseconds limit{20000};
  std::chrono::milliseconds poll{50};
};

// Dumps what `pid` counted since the last zero or dump, and renames the
// profile to `<dir>/<name>.callgrind`; returns that path. The dump is asked
// for once (a second could be counted as the next phase's): fails when no
// whole profile (one with its totals) lands within `wait.limit`, or when
// more than one profile of `pid` is there to take.
[[nodiscard]] std::expected<std::filesystem::path, std::string> dump_profile(const Valgrind& valgrind, pid_t pid,
                                                                             std::string_view name,
                                                                             const DumpWait& wait = {});

// The basic blocks `pid` has executed since it started: a count that never
// goes down, cheap to read, and still only while the node is idle.
[[nodiscard]] std::expected<uint64_t, std::string> executed_blocks(const Valgrind& valgrind, pid_t pid);

}  // namespace kestrova
