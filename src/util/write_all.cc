#include "util/write_all.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kestrova {
namespace {

// One write; `socket` turns false once the descriptor turns out to be none.
ssize_t write_once(int fd, std::string_view data, bool& socket) {
  if (socket) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0 || errno != ENOTSOCK) return n;
    socket = false;
  }
  return ::write(fd, data.data(), data.size());
}

}  // namespace

int write_all(int fd, std::string_view data) {
  bool socket = true;
  while (!data.empty()) {
    const ssize_t n = write_once(fd, data, socket);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace kestrova
