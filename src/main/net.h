// Picking a free loopback port for the node.
#pragma once

#include <expected>
#include <string>

namespace kestrova {

// "127.0.0.1:port" with a port the system just handed out and released, or
// the socket error. Nothing reserves the port afterwards.
[[nodiscard]] std::expected<std::string, std::string> ephemeral_addr();

}  // namespace kestrova
