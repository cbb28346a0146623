#include "rpc/calls_in_flight.h"

#include <utility>
#include <vector>

#include <grpcpp/client_context.h>

#include "rpc/requests.h"
#include "rpc/retry.h"
#include "rpc/stubs.h"
#include "vantorel.grpc.pb.h"

namespace kestrova {
namespace {

namespace v1 = vantorel::v1;

}  // namespace

// Owns the context and messages that gRPC reads and writes while the call is out, so it must stay
// at one address and live until the callback has run.
struct CallsInFlight::Call {
  uint64_t id = 0;
  Done done;
  grpc::ClientContext context;
  v1::SearchRequest search_request;
  v1::SearchResponse search_response;
  v1::AddEpisodeRequest add_request;
  v1::AddEpisodeResponse add_response;
};

CallsInFlight::CallsInFlight(Channel channel) : channel_(std::move(channel)) {}

CallsInFlight::~CallsInFlight() {
  cancel_all();
  take_finished();
}

std::vector<std::shared_ptr<CallsInFlight::Call>> CallsInFlight::take_finished() {
  std::lock_guard lock(mutex_);
  return std::exchange(finished_, {});
}

std::shared_ptr<CallsInFlight::Call> CallsInFlight::begin(Done done) {
  take_finished();
  auto call = std::make_shared<Call>();
  call->done = std::move(done);
  call->context.set_deadline(std::chrono::system_clock::now() + channel_.call_limit);
  std::lock_guard lock(mutex_);
  call->id = next_id_++;
  out_.emplace(call->id, call);
  return call;
}

void CallsInFlight::end(uint64_t id, const grpc::Status& status) {
  const auto at = std::chrono::steady_clock::now();
  std::shared_ptr<Call> call;
  {
    std::lock_guard lock(mutex_);
    call = out_.at(id);
  }
  call->done({at, status.ok() ? std::string() : status_line(status)});
  // Only now is the call gone: whoever waits for the calls to end also
  // waits for what they hand over.
  // Its context is freed on the sender's thread, not on this one: gRPC
  // still works on the call after this returns, and a context freed here
  // crashed the process now and then once the calls' owner let them go.
  std::lock_guard lock(mutex_);
  out_.erase(id);
  finished_.push_back(std::move(call));
  ended_.notify_all();
}

void CallsInFlight::search(const std::string& group_id, const std::string& query, uint32_t limit, bool edges,
                           Done done) {
  std::shared_ptr<Call> call = begin(std::move(done));
  call->search_request = search_request(group_id, query, limit, edges ? SearchOver::kEdges : SearchOver::kNodes);
  const uint64_t id = call->id;
  stub_of<v1::QueryService>(*channel_.stubs)
      .async()
      ->Search(&call->context, &call->search_request, &call->search_response,
               [this, id](grpc::Status status) { end(id, status); });
}

void CallsInFlight::add_episode(const std::string& group_id, const std::string& session_id,
                                const std::string& content, Done done) {
  std::shared_ptr<Call> call = begin(std::move(done));
  call->add_request = add_episode_request(group_id, session_id, content);
  const uint64_t id = call->id;
  stub_of<v1::MemoryService>(*channel_.stubs)
      .async()
      ->AddEpisode(&call->context, &call->add_request, &call->add_response,
                   [this, id](grpc::Status status) { end(id, status); });
}

bool CallsInFlight::wait_below(uint64_t limit, std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  return ended_.wait_until(lock, until, [&] { return out_.size() < limit; });
}

void CallsInFlight::cancel_all() {
  std::vector<std::shared_ptr<Call>> calls;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, call] : out_) calls.push_back(call);
  }
  // Unlocked: gRPC may end a cancelled call on this very thread.
  for (const auto& call : calls) call->context.TryCancel();
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return out_.empty(); });
}

uint64_t CallsInFlight::out() const {
  std::lock_guard lock(mutex_);
  return out_.size();
}

}  // namespace kestrova
