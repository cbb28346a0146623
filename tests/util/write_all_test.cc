// The one write loop: all of a text arrives, through a pipe or a socket, and
// a socket whose peer has gone is an error number, not a SIGPIPE.
#include "util/write_all.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Everything `fd` gives until its writer closes.
std::string read_to_end(int fd) {
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) text.append(chunk, static_cast<size_t>(n));
  }
  return text;
}

TEST(WriteAll, ATextLargerThanTheBufferArrivesWhole) {
  // Several buffers' worth, so the writes come back short while the reader drains them.
  std::string text(1 << 22, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 23);
  for (const bool socket : {false, true}) {
    int fds[2];
    ASSERT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) : ::pipe2(fds, O_CLOEXEC), 0);
    std::string received;
    std::thread reader([&] { received = read_to_end(fds[0]); });
    EXPECT_EQ(write_all(fds[1], text), 0) << (socket ? "socket" : "pipe");
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_TRUE(received == text) << (socket ? "socket" : "pipe") << ": " << received.size() << " bytes";
  }
}

TEST(WriteAll, ASocketWithoutAPeerIsAnErrorNotASignal) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ::close(fds[0]);
  EXPECT_EQ(write_all(fds[1], "answer"), EPIPE);
  ::close(fds[1]);
  EXPECT_EQ(write_all(-1, "answer"), EBADF);
  EXPECT_EQ(write_all(-1, ""), 0) << "nothing to write is no write at all";
}

}  // namespace
}  // namespace kestrova
