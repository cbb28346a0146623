// Calls sent without waiting for their answers, for a phase that sends at a
// fixed rate whatever the node does. Each answer is handed to a function of
// the caller's on one of gRPC's threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "rpc/channel.h"

namespace kestrova {

// How a call ended: when its answer came (on the steady clock) and its
// error text, empty when it succeeded.
struct Answer {
  std::chrono::steady_clock::time_point at;
  std::string error;
};

// The calls out at once on one channel. Sending never waits for the node.
// Not copyable; every call is answered, failed or cancelled before it is
// gone.
class CallsInFlight {
 public:
  using Done = std::function<void(const Answer&)>;

  explicit CallsInFlight(Channel channel);
  ~CallsInFlight();  // cancels what is still out and waits for it
  CallsInFlight(const CallsInFlight&) = delete;
  CallsInFlight& operator=(const CallsInFlight&) = delete;

  // Sends one search over edges (`edges`) or over entity nodes, as the
  // closed-loop search does, and one AddEpisode; `done` runs once, on a gRPC
  // thread, when the answer comes or the call fails (each call waits at
  // most the channel's call limit). From one thread at a time.
  void search(const std::string& group_id, const std::string& query, uint32_t limit, bool edges, Done done);
  void add_episode(const std::string& group_id, const std::string& session_id, const std::string& content,
                   Done done);

  // Waits until fewer than `limit` calls are out or `until` has come; true
  // when fewer are. `wait_idle` waits for none.
  bool wait_below(uint64_t limit, std::chrono::steady_clock::time_point until);
  bool wait_idle(std::chrono::steady_clock::time_point until) { return wait_below(1, until); }
  // Cancels every call still out (each then fails with "cancelled") and
  // waits for their ends.
  void cancel_all();
  uint64_t out() const;

 private:
  struct Call;
  std::shared_ptr<Call> begin(Done done);
  // The calls that have ended, for their owner's thread to free.
  std::vector<std::shared_ptr<Call>> take_finished();
  void end(uint64_t id, const grpc::Status& status);

  const Channel channel_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  uint64_t next_id_ = 0;
  std::unordered_map<uint64_t, std::shared_ptr<Call>> out_;
  std::vector<std::shared_ptr<Call>> finished_;  // ended, not yet freed
};

}  // namespace kestrova
