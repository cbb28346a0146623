// Sends one unary call whose request is the bytes on standard input, as a
// hostile client would, and prints the node's answer as "CODE: message".
//
//   raw_call HOST:PORT /package.Service/Method < request-bytes
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>

namespace {

// Indexed by the numeric gRPC status code, so the order must stay: 0 is OK and 14 is UNAVAILABLE.
constexpr const char* kCodeNames[] = {
    "OK",        "CANCELLED",          "UNKNOWN",        "INVALID_ARGUMENT",    "DEADLINE_EXCEEDED", "NOT_FOUND",
    "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION", "ABORTED", "OUT_OF_RANGE",
    "UNIMPLEMENTED", "INTERNAL",         "UNAVAILABLE",    "DATA_LOSS",           "UNAUTHENTICATED",
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: raw_call HOST:PORT /package.Service/Method < request-bytes\n");
    return 2;
  }
  // Stream buffer iterators skip no white space, so the bytes arrive unchanged.
  const std::string bytes{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  grpc::GenericStub stub(grpc::CreateChannel(argv[1], grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  // Bounds the wait below: a silent node ends as DEADLINE_EXCEEDED after 30 seconds.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
  grpc::Slice slice(bytes);
  grpc::ByteBuffer request(&slice, 1), response;
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  grpc::Status status;
  // The callback may run on another thread and uses main's locals by reference, so main must not
  // return before it has run.
  stub.UnaryCall(&context, argv[2], grpc::StubOptions(), &request, &response, [&](grpc::Status s) {
    std::lock_guard lock(mutex);
    status = std::move(s);
    done = true;
    answered.notify_one();
  });
  std::unique_lock lock(mutex);
  // The predicate covers an answer that came before the wait began.
  answered.wait(lock, [&] { return done; });
  std::printf("%s: %s\n", kCodeNames[status.error_code()], status.error_message().c_str());
  // A failed call also exits 0; callers must read the printed code.
  return 0;
}
