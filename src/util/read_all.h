// Reading a file, or what a descriptor gives: up to a bound, from an
// offset, or to its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrova {

// What a bounded read got, and the errno of the failed read that ended it
// early (0 when it reached the bound or the end).
struct BoundedRead {
  std::string bytes;
  int error = 0;
};

// Up to `max_bytes` of what `fd` gives, read again after an interrupted
// read: from `offset` when one is given, the descriptor's position left as
// it is, or else from where the descriptor stands (a pipe has no offset).
// A failed read ends the reading; the bytes before it are kept.
[[nodiscard]] BoundedRead read_up_to(int fd, size_t max_bytes, std::optional<uint64_t> offset = std::nullopt);

// The bytes `fd` gives until its end; the errno of a failed read. Reading
// stops once more than `max_bytes` are held, so a caller that finds more
// than it allows knows there is more.
[[nodiscard]] std::expected<std::string, int> read_all(int fd, size_t max_bytes = SIZE_MAX);

// The bytes of `path`, read to its end; "cannot open PATH: why" or "cannot
// read PATH: why" on error. Any thread.
[[nodiscard]] std::expected<std::string, std::string> read_all(const std::filesystem::path& path);

}  // namespace kestrova
