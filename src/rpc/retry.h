// The retry policy of the data-path calls: transient failures (the node is
// busy, restarting or electing a leader) are tried again with a growing pause.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include <grpcpp/support/status.h>

#include "util/interrupt.h"

namespace kestrova {

struct RetryPolicy {
  int attempts = 80;  // in all, not retries
  std::chrono::milliseconds first_pause{250};
  std::chrono::milliseconds max_pause{5000};
  // Sleeps between attempts; false ends the retries as interrupted. Tests
  // put a recorder here to see the real pause sequence without waiting it.
  bool (*pause)(std::chrono::nanoseconds) = pause_for;
};

// The pause after `delay`: twice as long, at most the policy's maximum.
inline std::chrono::milliseconds next_pause(std::chrono::milliseconds delay, const RetryPolicy& policy) {
  return std::min(delay * 2, policy.max_pause);
}

// "Ok", "Cancelled", ... "Unauthenticated"; "Code(N)" outside 0 to 16.
std::string code_name(grpc::StatusCode code);

// "{code name}: {message}".
std::string status_line(const grpc::Status& status);

// Marks the statuses of calls on a channel whose node was given up on: final
// whatever the message they carry says.
inline constexpr std::string_view kGivenUpDetail = "kestrova: node given up";

// Cancelled, DeadlineExceeded and Unavailable, or a message naming the
// leader or the consensus layer; never a status marked kGivenUpDetail.
bool is_transient(const grpc::Status& status);

// Runs `operation` (one fresh call each time, returning std::expected<T,
// grpc::Status>) until it succeeds, fails for good, or the attempts run out:
// then "gave up after retries: {last}", told to `on_exhausted` as well.
// Stops with "interrupted" when the run is interrupted.
template <typename Operation, typename OnExhausted = void (*)(const std::string&)>
auto resilient(Operation operation, const RetryPolicy& policy = {},
               OnExhausted on_exhausted = [](const std::string&) {})
    -> std::expected<typename decltype(operation())::value_type, std::string> {
  std::string last_error = "(no attempts)";
  auto delay = policy.first_pause;
  for (int attempts = 0; attempts < policy.attempts;) {
    ++attempts;
    auto result = operation();
    if (result) return std::move(*result);
    last_error = status_line(result.error());
    if (!is_transient(result.error())) return std::unexpected(last_error);
    if (!policy.pause(delay)) return std::unexpected("interrupted");
    delay = next_pause(delay, policy);
  }
  std::string error = "gave up after retries: " + last_error;
  on_exhausted(error);
  return std::unexpected(std::move(error));
}

}  // namespace kestrova
