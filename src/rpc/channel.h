// The gRPC channel to the memory node: plain-text HTTP/2 on loopback.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <grpcpp/channel.h>

namespace kestrova {

struct Stubs;

// How long one call may wait for its answer unless told otherwise.
inline constexpr std::chrono::milliseconds kCallLimit{30000};

// A cheap, copyable handle; copies share one HTTP/2 connection and one
// verdict on whether the node still answers.
struct Channel {
  std::shared_ptr<grpc::Channel> grpc;
  std::string address;  // "127.0.0.1:port"
  // How long one call may wait for its answer. A healthy node answers in
  // milliseconds; a node stopped or deadlocked would otherwise hold the run
  // for ever.
  std::chrono::milliseconds call_limit = kCallLimit;
  // Set once a call went unanswered for `call_limit`. Every later call then
  // fails at once, so a hung node costs the run one wait, not one per call.
  std::shared_ptr<std::atomic<bool>> silent = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<const Stubs> stubs;  // see rpc/stubs.h
};

// True once a call on `channel` went unanswered for its whole limit.
inline bool is_silent(const Channel& channel) { return channel.silent->load(); }

inline constexpr std::chrono::milliseconds kConnectPause{150};

// Opens a channel to `address` ("host:port") whose calls each wait at most
// `call_limit`, retrying every `pause` until `timeout` has passed; at least one attempt is made and an attempt under way
// is never cut short. Returns "could not connect to node at http://{}: {}"
// with the transport's reason, or the address parser's error at once.
// Stops early with "interrupted" when the run is interrupted, and with the
// connection error when `give_up` (asked before every pause) says the wait
// is pointless, for example because the node has exited.
[[nodiscard]] std::expected<Channel, std::string> connect(std::string_view address,
                                                          std::chrono::milliseconds timeout,
                                                          std::chrono::milliseconds call_limit = kCallLimit,
                                                          std::chrono::milliseconds pause = kConnectPause,
                                                          const std::function<bool()>& give_up = {});

// Why a TCP connection to `address` cannot be made right now (for example
// "Connection refused"), or the empty text when it can.
std::string tcp_failure(std::string_view address);

}  // namespace kestrova
