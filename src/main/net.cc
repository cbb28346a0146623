/*
 * Binding a loopback socket makes the system choose the port, read while still held.
 */
#include "main/net.h"

#include "util/loopback.h"

namespace kestrova {

std::expected<std::string, std::string> ephemeral_addr() {
  auto socket = bind_loopback();
  if (!socket) return std::unexpected(socket.error());
  return "127.0.0.1:" + std::to_string(socket->port);
}

}  // namespace kestrova
