// The gRPC channel to the memory node: plain-text HTTP/2 on loopback.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <grpcpp/channel.h>

namespace kestrova {

// A cheap, copyable handle; copies share one HTTP/2 connection.
struct Channel {
  std::shared_ptr<grpc::Channel> grpc;
  std::string address;  // "127.0.0.1:port"
};

// Opens a channel to `address` ("host:port"), retrying every `pause` until
// `timeout` has passed; at least one attempt is made and an attempt under way
// is never cut short. Returns "could not connect to node at http://{}: {}"
// with the transport's reason, or the address parser's error at once.
// Stops early when the run is interrupted.
[[nodiscard]] std::expected<Channel, std::string> connect(
    std::string_view address, std::chrono::milliseconds timeout,
    std::chrono::milliseconds pause = std::chrono::milliseconds(150));

// Why a TCP connection to `address` cannot be made right now (for example
// "Connection refused"), or the empty text when it can.
std::string tcp_failure(std::string_view address);

}  // namespace kestrova
