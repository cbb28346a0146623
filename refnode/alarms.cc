/*
 * One mutex guards the map of waiting work and the stopping flag; at() adds entries, and run()
 * takes out the front one and calls it unlocked.
 */
#include "alarms.h"

namespace refnode {

Alarms::Alarms() : thread_([this] { run(); }) {}

Alarms::~Alarms() {
  stop();
  thread_.join();
}

void Alarms::at(Clock::time_point due, std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      // Only a new earliest entry shortens the thread's current wait.
      const bool earliest = waiting_.empty() || due < waiting_.begin()->first;
      waiting_.emplace(due, std::move(work));
      if (earliest) changed_.notify_one();
      return;
    }
  }
  work();
}

void Alarms::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_one();
}

void Alarms::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Stopping is honoured only once the map is empty, so entries not yet due run first.
    if (waiting_.empty()) {
      if (stopping_) return;
      changed_.wait(lock);
      continue;
    }
    auto first = waiting_.begin();
    if (!stopping_ && Clock::now() < first->first) {
      changed_.wait_until(lock, first->first);
      continue;
    }
    std::function<void()> work = std::move(first->second);
    waiting_.erase(first);
    // Unlocked, so the work may give new work and handlers are not held up.
    lock.unlock();
    work();
    lock.lock();
  }
}

}  // namespace refnode
