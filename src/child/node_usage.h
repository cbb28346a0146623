// What the kernel counts for a process, read from its files under /proc:
// the CPU time it and its reaped children spent, and the peak of its
// resident memory, whose mark can be reset to measure a window of its life.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/proc.h"

namespace kestrova {

// User plus system time in clock ticks, the process's own and its reaped
// children's, from the text of /proc/<pid>/stat.
[[nodiscard]] std::expected<uint64_t, std::string> parse_cpu_ticks(std::string_view stat);

// A "Name:   1234 kB" line's figure in KiB, from the text of
// /proc/<pid>/status.
[[nodiscard]] std::expected<uint64_t, std::string> parse_status_kib(std::string_view status, std::string_view name);

// The CPU seconds `pid` and its reaped children have spent so far.
[[nodiscard]] std::expected<double, std::string> cpu_seconds(pid_t pid, const std::filesystem::path& proc = kProcRoot);

// Resets the peak resident memory mark to the memory resident now.
[[nodiscard]] std::expected<void, std::string> reset_peak_rss(pid_t pid,
                                                              const std::filesystem::path& proc = kProcRoot);

// The highest resident memory since the process started or its mark was
// last reset, in KiB.
[[nodiscard]] std::expected<uint64_t, std::string> peak_rss_kib(pid_t pid,
                                                                const std::filesystem::path& proc = kProcRoot);

}  // namespace kestrova
