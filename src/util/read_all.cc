#include "util/read_all.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/fd.h"
#include "util/os_error.h"

namespace kestrova {

std::expected<std::string, int> read_all(int fd, size_t max_bytes) {
  std::string text;
  char buffer[1 << 16];
  while (text.size() <= max_bytes) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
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
