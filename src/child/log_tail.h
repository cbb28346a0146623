// The two ends of the node log, for failure reports: a node that refuses
// its arguments says why first and then prints its usage, so the tail
// alone can lose the reason.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace kestrova {

// How much of the log's end the tail reads, whatever the log's size.
inline constexpr size_t kTailBytes = 64 * 1024;

// The last `n` lines of the file's last kTailBytes (a line cut by that limit
// left out) joined by "\n", with no trailing newline, "\r\n" endings
// stripped and bytes that are not UTF-8 replaced by U+FFFD; "(no log)" when
// the file cannot be read. Something other than a regular file is read for
// kTailBytes at most.
std::string tail(const std::filesystem::path& path, size_t n);

// How much of the log's start the head reads.
inline constexpr size_t kHeadBytes = 8 * 1024;

// The log's first `n` lines that its last `tail_n` lines (as `tail` reads
// them) do not already hold, valgrind's own ("==PID== ...") passed over:
// none when the tail reaches back to the first line. From the file's first kHeadBytes, a line cut by that limit left out,
// cleaned as `tail` cleans them; "" when the file cannot be read.
std::string head_before_tail(const std::filesystem::path& path, size_t n, size_t tail_n);

// Writes the log's last 40 lines to standard error under the heading
// "--- node log tail ---", and before them, under "--- node log head ---",
// its first 10 lines that the tail does not hold, in one write: what a
// failure report shows of the node's side.
void print_log_ends(const std::filesystem::path& path);

}  // namespace kestrova
