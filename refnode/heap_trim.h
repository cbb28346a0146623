// Gives the heap's free memory back to the system once the node has gone
// quiet after serving calls. A burst of calls frees nearly all it used, but
// malloc keeps the freed pages in its arenas, so without this a node would
// hold a burst's peak for the rest of its life.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace refnode {

// When to trim, one look at the call count at a time: at the first look
// that sees no new call after one that did. So a node trims once per busy
// spell, never while calls keep coming, and never when idle all along.
struct QuietAfterCalls {
  uint64_t seen = 0;
  bool served_since_trim = false;

  // True when the heap should be trimmed now.
  bool look(uint64_t calls);
};

// Free heap memory below which trimming is not worth a pass over every
// arena: a quiet node then keeps its figures as they were.
inline constexpr size_t kWorthTrimming = 16u << 20;

// Gives every arena's free pages back to the system when the heap holds
// more than kWorthTrimming free.
void trim_heap();

inline constexpr std::chrono::milliseconds kQuietBeforeTrim{1000};

// A thread that reads `calls_served` (the calls served so far) every
// `quiet` and trims as QuietAfterCalls says; `calls_served` must outlive it.
class HeapTrimmer {
 public:
  explicit HeapTrimmer(std::function<uint64_t()> calls_served, std::chrono::milliseconds quiet = kQuietBeforeTrim,
                       std::function<void()> trim = trim_heap);
  ~HeapTrimmer();  // stops the thread and waits for it
  HeapTrimmer(const HeapTrimmer&) = delete;
  HeapTrimmer& operator=(const HeapTrimmer&) = delete;

 private:
  void watch();

  const std::function<uint64_t()> calls_served_;
  const std::chrono::milliseconds quiet_;
  const std::function<void()> trim_;
  std::mutex mutex_;
  std::condition_variable stop_requested_;
  bool stopping_ = false;
  std::thread thread_;  // last: started once everything it uses exists
};

}  // namespace refnode
