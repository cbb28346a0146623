/*
 * Holds the steps around one blocking call: wait_until_ready before it, begin and end on either
 * side of it, collect for the metadata of a failure, and settle to turn the raw status into the
 * one callers see. An interrupt reaches the blocked call through one process-wide pointer, which
 * begin sets and end clears under a mutex. The give-up flag outlives the call, so a silent node
 * recorded by settle makes later calls on that channel fail early.
 */
#include "rpc/call.h"

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "rpc/retry.h"
#include "util/duration.h"
#include "util/interrupt.h"

namespace kestrova::call_detail {
namespace {

// A connection attempt in progress gets this long before the call gives up.
constexpr auto kReadyLimit = std::chrono::seconds(20);

std::mutex g_mutex;
// One slot, so one call at a time: a second begin would replace the first context and put it out
// of an interrupt's reach. It must be cleared before the context is destroyed.
grpc::ClientContext* g_in_flight = nullptr;

void cancel_in_flight() {
  // Held across TryCancel, so end() cannot return and let the context go out of scope midway.
  std::lock_guard lock(g_mutex);
  if (g_in_flight != nullptr) g_in_flight->TryCancel();
}

grpc::Status not_ready(const Channel& channel, std::string reason) {
  // The caller's reason wins; without one, a fresh TCP attempt supplies the system's error, and
  // the fixed text covers a node that accepts TCP again by now.
  if (reason.empty()) reason = tcp_failure(channel.address);
  if (reason.empty()) reason = "the connection to the node is down";
  return grpc::Status(grpc::StatusCode::UNKNOWN, "Service was not ready: transport error: " + reason);
}

}  // namespace

grpc::Status wait_until_ready(const Channel& channel) {
  const auto deadline = std::chrono::system_clock::now() + kReadyLimit;
  for (;;) {
    grpc_connectivity_state state = channel.grpc->GetState(/*try_to_connect=*/true);
    if (state == GRPC_CHANNEL_READY) return grpc::Status::OK;
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) return not_ready(channel, "");
    // The deadline was fixed before the loop, so a channel moving between idle and connecting does
    // not extend the 20 seconds.
    if (!channel.grpc->WaitForStateChange(state, deadline)) {
      return not_ready(channel, "timed out waiting for the connection");
    }
  }
}

grpc::Status given_up_status(const Channel& channel) {
  auto given_up = kestrova::given_up(channel);
  return grpc::Status(grpc::StatusCode::UNKNOWN, given_up ? given_up->reason : "node given up on",
                      std::string(kGivenUpDetail));
}

grpc::Status settle(const Channel& channel, std::chrono::steady_clock::time_point deadline, grpc::Status status) {
  if (status.ok()) return status;
  if (interrupted()) return grpc::Status(grpc::StatusCode::CANCELLED, "interrupted");
  // gRPC's own words for an answer over the cap, whole ("Received message
  // larger than max") or still arriving when the channel's buffers filled.
  if (status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED &&
      (status.error_message().starts_with("Received message larger than max") ||
       status.error_message() == "Buffers full")) {
    return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                        fmt::format("the node's answer is larger than the {} MiB the client takes ({})",
                                    kMaxReplyBytes >> 20, status.error_message()));
  }
  // A DeadlineExceeded from the node itself stays what it is (and is
  // retried); only our own deadline running out means the node is silent.
  if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED && std::chrono::steady_clock::now() >= deadline) {
    // The flag keeps the first verdict it was given, so the status returned below is read back
    // from it and may carry an earlier reason.
    channel.given_up->set({GivenUp::Why::kSilent,
                           "node is not answering (no answer within " + limit_text(channel.call_limit) + ")"});
    return given_up_status(channel);
  }
  return status;
}

void begin(grpc::ClientContext* context) {
  static std::once_flag registered;
  std::call_once(registered, [] { on_interrupt(cancel_in_flight); });
  std::lock_guard lock(g_mutex);
  g_in_flight = context;
  // An interrupt that came before the context was stored found nothing to cancel, so it is caught
  // here.
  if (interrupted()) context->TryCancel();
}

void end() {
  std::lock_guard lock(g_mutex);
  g_in_flight = nullptr;
}

// Copies the text, as gRPC's string references point into the context, which ends with the call.
Metadata collect(const grpc::ClientContext& context) {
  Metadata all;
  for (const auto* map : {&context.GetServerInitialMetadata(), &context.GetServerTrailingMetadata()}) {
    for (const auto& [key, value] : *map) all.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
  }
  return all;
}

}  // namespace kestrova::call_detail
