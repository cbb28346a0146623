// The node under valgrind's massif: its options, the monitor commands that
// write its heap snapshots while it runs, and where its code is mapped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "child/valgrind.h"
#include "util/proc.h"

namespace kestrova {

// Massif's options for the node, in order: they are recorded with the run.
std::vector<std::string> massif_options(const Valgrind& valgrind);

// Has `pid`'s massif write `command`'s output ("detailed_snapshot": the
// heap now; "all_snapshots": every snapshot kept so far) to `file`. Fails
// when vgdb cannot reach it or no file was written.
[[nodiscard]] std::expected<void, std::string> write_snapshots(const Valgrind& valgrind, pid_t pid,
                                                               std::string_view command,
                                                               const std::filesystem::path& file);

struct MappedFile {
  uint64_t start = 0;  // the mapping's addresses: [start, end)
  uint64_t end = 0;
  std::string path;
};

// The files mapped into `pid`, from /proc/<pid>/maps; anonymous mappings
// are left out. Under valgrind these are the node's own mappings.
[[nodiscard]] std::expected<std::vector<MappedFile>, std::string> mapped_files(
    pid_t pid, const std::filesystem::path& proc = kProcRoot);

}  // namespace kestrova
