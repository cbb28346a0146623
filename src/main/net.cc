#include "main/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "util/fd.h"

namespace kestrova {

std::expected<std::string, std::string> ephemeral_addr() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(std::strerror(errno));
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return std::unexpected(std::strerror(errno));
  socklen_t length = sizeof sa;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
    return std::unexpected(std::strerror(errno));
  }
  return "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
}

}  // namespace kestrova
