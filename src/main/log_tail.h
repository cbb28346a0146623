// The end of the node log, for failure reports.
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

// Writes the log's last 40 lines to standard error under the heading
// "--- node log tail ---", in one write: what a failure report shows of the
// node's side.
void print_log_tail(const std::filesystem::path& path);

}  // namespace kestrova
