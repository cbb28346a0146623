// A scriptable memory node inside the test process: a gRPC server on
// 127.0.0.1 with the four services, answering each method from a script and
// recording every request it receives.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/server.h>
#include <grpcpp/support/status.h>

namespace kestrova::testing {

struct Answer {
  grpc::Status status;
  std::string response;  // the serialized response message, when status is OK
  std::chrono::milliseconds delay{0};
};

// Answer helpers.
template <typename Message>
Answer reply(const Message& message, std::chrono::milliseconds delay = {}) {
  return {grpc::Status::OK, message.SerializeAsString(), delay};
}
inline Answer fail(grpc::StatusCode code, std::string message) { return {grpc::Status(code, std::move(message)), {}, {}}; }

struct Received {
  std::string method;  // e.g. "AddEpisode"
  std::string raw;     // the request message as it arrived on the wire
};

class FakeNode {
 public:
  // Computes the answer to one request from its raw bytes.
  using Handler = std::function<Answer(const std::string& raw)>;

  // Listens on 127.0.0.1:`port` (0: any free port).
  explicit FakeNode(int port = 0);
  ~FakeNode();
  FakeNode(const FakeNode&) = delete;
  FakeNode& operator=(const FakeNode&) = delete;

  std::string address() const;  // "127.0.0.1:port"
  int port() const { return port_; }

  // Answers `method` with these in turn; the last one repeats.
  void script(const std::string& method, std::vector<Answer> answers);
  void on(const std::string& method, Handler handler);

  std::vector<Received> received() const;
  std::vector<std::string> methods() const;  // received() names only
  template <typename Message>
  std::vector<Message> requests(const std::string& method) const {
    std::vector<Message> out;
    for (const Received& r : received()) {
      if (r.method != method) continue;
      out.emplace_back();
      out.back().ParseFromString(r.raw);
    }
    return out;
  }

  // Called by the services.
  Answer answer(const std::string& method, std::string raw);

 private:
  struct Services;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<Received> received_;
  std::unique_ptr<Services> services_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace kestrova::testing
