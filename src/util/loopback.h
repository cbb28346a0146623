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

// A port the system just handed out on 127.0.0.1 and released, or the
// socket error. Nothing reserves the port afterwards.
[[nodiscard]] std::expected<uint16_t, std::string> ephemeral_port();

// "127.0.0.1:`port`", as a server listens on it and a client connects to it.
std::string loopback_text(uint16_t port);

// Whether a server could listen on 127.0.0.1:`port` now: no socket is bound
// to it (connections of a closed server waiting out TIME_WAIT do not count).
bool loopback_port_free(uint16_t port);

}  // namespace kestrova
