// The end of the node log, for failure reports.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace kestrova {

// The last `n` lines of the file joined by "\n" (no trailing newline, "\r\n"
// endings stripped), or "(no log)" when it cannot be read as UTF-8 text.
std::string tail(const std::filesystem::path& path, size_t n);

}  // namespace kestrova
