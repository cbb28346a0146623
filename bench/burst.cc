// Sends N ExecuteCypher calls at once to a node and waits for every answer,
// so a script can watch what a burst costs the node and what it keeps. Exits
// 1 when any call failed, saying how many and the first one's status.
//
//   burst HOST:PORT N
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>

#include "vantorel.pb.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: burst HOST:PORT N\n");
    return 2;
  }
  const long n = std::atol(argv[2]);
  auto channel = grpc::CreateChannel(argv[1], grpc::InsecureChannelCredentials());
  grpc::GenericStub stub(channel);
  vantorel::v1::CypherRequest request;
  request.set_query("MATCH (n:Episodic) RETURN count(*) AS c");
  const std::string bytes = request.SerializeAsString();

  struct Call {
    grpc::ClientContext context;
    grpc::ByteBuffer request, response;
  };
  std::vector<std::unique_ptr<Call>> calls;
  std::mutex mutex;
  std::condition_variable all_done;
  long done = 0, failed = 0;
  std::optional<grpc::Status> first_failure;
  for (long i = 0; i < n; ++i) {
    auto call = std::make_unique<Call>();
    grpc::Slice slice(bytes);
    call->request = grpc::ByteBuffer(&slice, 1);
    stub.UnaryCall(&call->context, "/vantorel.v1.QueryService/ExecuteCypher", grpc::StubOptions(), &call->request,
                   &call->response, [&](grpc::Status status) {
                     std::lock_guard lock(mutex);
                     if (!status.ok() && failed++ == 0) first_failure = status;
                     if (++done == n) all_done.notify_one();
                   });
    calls.push_back(std::move(call));
  }
  std::unique_lock lock(mutex);
  all_done.wait(lock, [&] { return done == n; });
  std::printf("%ld calls, %ld failed\n", n, failed);
  if (!first_failure) return 0;
  std::fprintf(stderr, "burst: %ld of %ld calls failed, the first with gRPC status %d: %s\n", failed, n,
               static_cast<int>(first_failure->error_code()), first_failure->error_message().c_str());
  return 1;
}
