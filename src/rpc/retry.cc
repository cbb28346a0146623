/*
 * Turns gRPC statuses into text and decides which deserve another attempt. The retry loop in the
 * header formats each failure here first, then asks whether it is transient.
 */
#include "rpc/retry.h"

#include <array>

namespace kestrova {

std::string code_name(grpc::StatusCode code) {
  // Indexed by the numeric status code, so the order matters: 14 gives "Unavailable".
  static constexpr std::array<std::string_view, 17> kNames = {
      "Ok",       "Cancelled",         "Unknown",   "InvalidArgument",   "DeadlineExceeded", "NotFound",
      "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted",
      "OutOfRange", "Unimplemented",    "Internal",  "Unavailable",       "DataLoss",         "Unauthenticated",
  };
  int index = static_cast<int>(code);
  if (index < 0 || index >= static_cast<int>(kNames.size())) return "Code(" + std::to_string(index) + ")";
  return std::string(kNames[index]);
}

std::string status_line(const grpc::Status& status) {
  return code_name(status.error_code()) + ": " + status.error_message();
}

bool is_transient(const grpc::Status& status) {
  // Must come before the code and message checks, either of which could otherwise call a given-up
  // status transient.
  if (status.error_details() == kGivenUpDetail) return false;
  switch (status.error_code()) {
    case grpc::StatusCode::CANCELLED:
    case grpc::StatusCode::DEADLINE_EXCEEDED:
    case grpc::StatusCode::UNAVAILABLE:
      return true;
    default:
      break;
  }
  const std::string& message = status.error_message();
  // Matched case-sensitively, and under any other code.
  for (std::string_view phrase : {"not leader", "leader is node", "raft consensus"}) {
    if (message.find(phrase) != std::string::npos) return true;
  }
  return false;
}

}  // namespace kestrova
