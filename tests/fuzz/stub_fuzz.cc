// Arbitrary bytes as one client's whole request to the language-model stub,
// through a real socket pair. The stub must answer with one of its two
// responses (after a 100 Continue if the client asked for one) or nothing.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "stub/llm_stub.h"

namespace {

std::string response(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Whole request in the socket buffer before the stub reads: keep it small.
  if (size > 64 * 1024) return 0;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  int buffer = 256 * 1024;
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  for (size_t sent = 0; sent < size;) {
    ssize_t n = ::send(pair[0], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    sent += static_cast<size_t>(n);
  }
  ::shutdown(pair[0], SHUT_WR);
  (void)kestrova::handle(pair[1], std::chrono::milliseconds(50));  // closes pair[1]

  std::string answer;
  char chunk[4096];
  for (ssize_t n; (n = ::recv(pair[0], chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<size_t>(n));
  ::close(pair[0]);

  std::string_view rest = answer;
  if (rest.starts_with("HTTP/1.1 100 Continue\r\n\r\n")) rest.remove_prefix(25);
  if (!rest.empty() && rest != response(kestrova::kModelListJson) &&
      rest != response(kestrova::chat_completion_body())) {
    std::abort();
  }
  return 0;
}
