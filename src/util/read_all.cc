/*
 * Reads a descriptor in chunks of up to 64 KiB until a bound, the end or a failed read; both
 * read_all forms rest on that loop. Unlike read_up_to, they drop the bytes read before a failure.
 */
#include "util/read_all.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/fd.h"
#include "util/os_error.h"

namespace kestrova {

BoundedRead read_up_to(int fd, size_t max_bytes, std::optional<uint64_t> offset) {
  BoundedRead got;
  char buffer[1 << 16];
  while (got.bytes.size() < max_bytes) {
    const size_t want = std::min(sizeof buffer, max_bytes - got.bytes.size());
    // pread does not move the descriptor's position, so the bytes already held advance the offset.
    const ssize_t n = offset ? ::pread(fd, buffer, want, static_cast<off_t>(*offset + got.bytes.size()))
                             : ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      got.error = errno;
      break;
    }
    if (n == 0) break;
    got.bytes.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

std::expected<std::string, int> read_all(int fd, size_t max_bytes) {
  // With a bound of 10, getting 11 bytes shows there was too much. SIZE_MAX + 1 would wrap to 0
  // and read nothing.
  BoundedRead got = read_up_to(fd, max_bytes == SIZE_MAX ? SIZE_MAX : max_bytes + 1);
  if (got.error != 0) return std::unexpected(got.error);
  return std::move(got.bytes);
}

std::expected<std::string, std::string> read_all(const std::filesystem::path& path) {
  // Non-blocking, so a FIFO in the file's place is no hang.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(file_error("cannot open", path.string()));
  auto text = read_all(fd.get());
  if (!text) return std::unexpected(file_error("cannot read", path.string(), text.error()));
  return std::move(*text);
}

}  // namespace kestrova
