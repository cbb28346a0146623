#include "util/loopback.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "util/os_error.h"

namespace kestrova {

sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  // Network byte order: port 8080 (0x1F90) is stored as the bytes 1F 90.
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool loopback_port_free(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return true;  // nothing to tell: let the relaunch find out
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = loopback_address(port);
  return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

std::expected<LoopbackSocket, std::string> bind_loopback(int backlog) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(os_error("socket"));
  // Port 0 asks the kernel for a free port. bind does not write its choice back, so getsockname
  // must refill address before the port is read.
  sockaddr_in address = loopback_address(0);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(os_error("bind"));
  }
  if (backlog > 0 && ::listen(fd.get(), backlog) != 0) return std::unexpected(os_error("listen"));
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(os_error("getsockname"));
  }
  return LoopbackSocket{std::move(fd), ntohs(address.sin_port)};
}

// The default backlog skips listen, and the socket closes on return, which releases the port.
std::expected<uint16_t, std::string> ephemeral_port() {
  auto socket = bind_loopback();
  if (!socket) return std::unexpected(socket.error());
  return socket->port;
}

std::string loopback_text(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

}  // namespace kestrova
