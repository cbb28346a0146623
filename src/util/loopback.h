// TCP on the loopback interface: a socket on a port the system picks, and
// the address of a port to connect to or to hand to a server.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <expected>
#include <string>

#include "util/fd.h"

namespace kestrova {

struct LoopbackSocket {
  UniqueFd fd;
  uint16_t port = 0;
};

// A close-on-exec socket bound to 127.0.0.1 on a free port, listening with
// `backlog` when that is above 0. The error names the call that failed.
[[nodiscard]] std::expected<LoopbackSocket, std::string> bind_loopback(int backlog = 0);

// 127.0.0.1:`port`, for bind or connect.
sockaddr_in loopback_address(uint16_t port);

// "127.0.0.1:port" with a port the system just handed out and released, or
// the socket error. Nothing reserves the port afterwards.
[[nodiscard]] std::expected<std::string, std::string> ephemeral_addr();

// Whether a server could listen on 127.0.0.1:`port` now: no socket is bound
// to it (connections of a closed server waiting out TIME_WAIT do not count).
bool loopback_port_free(uint16_t port);

}  // namespace kestrova
