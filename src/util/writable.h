// Whether a file can be written where it is asked for, found before any work
// that would be lost without it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrova {

// Why `path` cannot be written ("No such file or directory" for a missing
// directory, "Is a directory", "Permission denied"), or nothing when it can.
// Touches nothing.
std::optional<std::string> why_not_writable(const std::filesystem::path& path);

}  // namespace kestrova
