// The gRPC channel to the memory node: plain-text HTTP/2 on loopback.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <grpcpp/channel.h>

namespace kestrova {

struct Stubs;

// Why the run stopped asking the node anything: a call went unanswered for
// its whole limit, or spent every retry on failures that looked transient.
struct GivenUp {
  enum class Why { kSilent, kFailing };
  Why why;
  std::string reason;  // what every later call fails with
};

// Set once; every copy of a channel shares it.
class GiveUpFlag {
 public:
  void set(GivenUp given_up) {
    std::lock_guard lock(mutex_);
    if (!value_) value_ = std::move(given_up);
  }
  std::optional<GivenUp> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<GivenUp> value_;
};

// How long one call may wait for its answer unless told otherwise.
inline constexpr std::chrono::milliseconds kCallLimit{30000};

// The largest answer the client takes: far above any real one (a search of
// a thousand results is a few hundred KiB), far below what could exhaust
// the harness.
inline constexpr size_t kMaxReplyBytes = 16u << 20;

// What a channel's buffers may hold at once. gRPC checks an answer against
// kMaxReplyBytes only once it has arrived whole; this quota cancels a call
// whose answer outgrows it while it is still arriving, so a node cannot make
// the harness hold a reply of any size. Twice the cap, so a reply just under
// it still fits beside the transport's own buffers.
inline constexpr size_t kReplyBufferBytes = 2 * kMaxReplyBytes;

// A cheap, copyable handle; copies share one HTTP/2 connection and one
// verdict on whether the node still answers.
struct Channel {
  std::shared_ptr<grpc::Channel> grpc;
  std::string address;  // "127.0.0.1:port"
  // How long one call may wait for its answer. A healthy node answers in
  // milliseconds; a node stopped or deadlocked would otherwise hold the run
  // for ever.
  std::chrono::milliseconds call_limit = kCallLimit;
  // Set once a call went unanswered for `call_limit`, or a data call spent
  // every retry. Every later call then fails at once, so a hung or failing
  // node costs the run one wait, not one per call.
  std::shared_ptr<GiveUpFlag> given_up = std::make_shared<GiveUpFlag>();
  std::shared_ptr<const Stubs> stubs;  // see rpc/stubs.h
};

// Why the node was given up on, if it was.
inline std::optional<GivenUp> given_up(const Channel& channel) { return channel.given_up->get(); }
inline bool is_given_up(const Channel& channel) { return given_up(channel).has_value(); }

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
