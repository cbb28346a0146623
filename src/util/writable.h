// Whether a file can be written where it is asked for, found before any work
// that would be lost without it, and writing it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// Why `path` cannot be written ("No such file or directory" for a missing
// directory, "Is a directory", "Permission denied"), or nothing when it can.
// Touches nothing.
std::optional<std::string> why_not_writable(const std::filesystem::path& path);

// Writes `text` as the whole of `path` through a close-on-exec descriptor;
// the operating system's reason when it cannot. A named pipe that no one
// reads fails at once ("No such device or address") instead of waiting for
// a reader that may never come.
std::optional<std::string> write_whole_file(const std::filesystem::path& path, std::string_view text);

}  // namespace kestrova
