// Reading a file, or what a descriptor gives, to its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace kestrova {

// The bytes `fd` gives until its end, read again after an interrupted read;
// the errno of a failed read. Reading stops once more than `max_bytes` are
// held, so a caller that finds more than it allows knows there is more.
[[nodiscard]] std::expected<std::string, int> read_all(int fd, size_t max_bytes = SIZE_MAX);

// The bytes of `path`, read to its end; "cannot open PATH: why" or "cannot
// read PATH: why" on error. Any thread.
[[nodiscard]] std::expected<std::string, std::string> read_all(const std::filesystem::path& path);

}  // namespace kestrova
