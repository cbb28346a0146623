/*
 * Samples a call counter from a background thread and asks malloc to hand back free pages at the
 * first sample that shows no change after one that did.
 */
#include "heap_trim.h"

#include <malloc.h>

namespace refnode {

// Looks at the counts 0, 5, 5, 5 return false, false, true, false: the first quiet look clears the
// flag.
bool QuietAfterCalls::look(uint64_t calls) {
  if (calls != seen) {
    seen = calls;
    served_since_trim = true;
    return false;
  }
  if (!served_since_trim) return false;
  served_since_trim = false;
  return true;
}

void trim_heap() {
  if (::mallinfo2().fordblks > kWorthTrimming) ::malloc_trim(0);
}

HeapTrimmer::HeapTrimmer(std::function<uint64_t()> calls_served, std::chrono::milliseconds quiet,
                         std::function<void()> trim)
    : calls_served_(std::move(calls_served)), quiet_(quiet), trim_(std::move(trim)), thread_([this] { watch(); }) {}

HeapTrimmer::~HeapTrimmer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_requested_.notify_one();
  thread_.join();
}

void HeapTrimmer::watch() {
  QuietAfterCalls when;
  std::unique_lock lock(mutex_);
  while (!stop_requested_.wait_for(lock, quiet_, [this] { return stopping_; })) {
    if (when.look(calls_served_())) trim_();
  }
}

}  // namespace refnode
