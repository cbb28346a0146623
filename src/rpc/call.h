// One unary call to the node over a shared channel. The client makes up a
// status itself only when the connection is down and cannot be re-made
// (code Unknown, "Service was not ready: {reason}"), when the node left a
// call unanswered for the channel's call limit (code Unknown, "node is not
// answering (no answer within {limit})") or was given up on for failing
// (code Unknown, the reason), and when the run was interrupted (code
// Cancelled, "interrupted").
#pragma once

#include <chrono>
#include <map>
#include <string>

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include "rpc/channel.h"
#include "rpc/stubs.h"

namespace kestrova {

// The node's response headers and trailers, for error texts.
using Metadata = std::multimap<std::string, std::string>;

namespace call_detail {
// Waits until the channel can take a request; the not-ready status otherwise.
grpc::Status wait_until_ready(const Channel& channel);
// The status of a call on a channel whose node was given up on.
grpc::Status given_up_status(const Channel& channel);
// Turns a finished call's status into the one callers see: an unanswered
// call (which also marks the channel silent) or an interrupt. `deadline` is
// the call's own, on the steady clock, so a clock step cannot disguise it.
grpc::Status settle(const Channel& channel, std::chrono::steady_clock::time_point deadline, grpc::Status status);
// Registers `context` as the call in flight, so an interrupt can cancel it.
void begin(grpc::ClientContext* context);
void end();
Metadata collect(const grpc::ClientContext& context);
}  // namespace call_detail

// Calls `method` of a stub of `Service` made from `channel` with the
// channel's call limit as deadline; no compression, answers up to
// kMaxReplyBytes. Fills `metadata` (when given) with what the node sent alongside a
// failure.
template <typename Service, typename Request, typename Response>
grpc::Status unary_call(const Channel& channel,
                        grpc::Status (Service::Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                        const Request& request, Response* response, Metadata* metadata = nullptr) {
  if (is_given_up(channel)) return call_detail::given_up_status(channel);
  if (grpc::Status ready = call_detail::wait_until_ready(channel); !ready.ok()) return ready;
  auto& stub = stub_of<Service>(*channel.stubs);
  grpc::ClientContext context;
  const auto deadline = std::chrono::steady_clock::now() + channel.call_limit;
  context.set_deadline(std::chrono::system_clock::now() + channel.call_limit);
  call_detail::begin(&context);
  grpc::Status status = (stub.*method)(&context, request, response);
  call_detail::end();
  if (metadata != nullptr && !status.ok()) *metadata = call_detail::collect(context);
  return call_detail::settle(channel, deadline, std::move(status));
}

}  // namespace kestrova
