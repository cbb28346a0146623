// Runs work at a later time on one thread of its own, so a call whose answer
// is held back (a knob's delay, a stall) does not keep one of gRPC's few
// handler threads asleep: the handler returns at once and the answer is
// finished from here when it is due.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace refnode {

class Alarms {
 public:
  using Clock = std::chrono::steady_clock;

  Alarms();
  ~Alarms();  // runs what is still waiting at once, then joins the thread
  Alarms(const Alarms&) = delete;
  Alarms& operator=(const Alarms&) = delete;

  // Runs `work` on the alarm thread once `due` has come, after the work due
  // earlier; after stop(), on the caller's thread at once. Any thread.
  void at(Clock::time_point due, std::function<void()> work);

  // Runs everything still waiting at once, and from now on any new work as
  // soon as it is given: a stopping node answers what it held back instead
  // of waiting for it. Any thread; idempotent.
  void stop();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<Clock::time_point, std::function<void()>> waiting_;
  bool stopping_ = false;
  std::thread thread_;  // last: started once everything it uses exists
};

}  // namespace refnode
