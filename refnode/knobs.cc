#include "knobs.h"

#include <sys/mman.h>
#include <time.h>

#include <cstring>

namespace refnode {
namespace {

std::chrono::nanoseconds thread_cpu() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace

void burn_cpu(std::chrono::microseconds cpu) {
  const auto end = thread_cpu() + cpu;
  while (thread_cpu() < end) {
  }
}

void spike_memory(uint64_t mib, std::chrono::milliseconds hold, Alarms& alarms) {
  // Mapped and unmapped directly: freed heap memory may stay resident.
  const size_t bytes = static_cast<size_t>(mib) << 20;
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return;
  std::memset(block, 1, bytes);
  alarms.at(Alarms::Clock::now() + hold, [block, bytes] { ::munmap(block, bytes); });
}

// Not inlined, so a profile shows the knob's cost under its own name.
[[gnu::noinline]] uint64_t hash_rounds(std::string_view text, uint64_t rounds) {
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (uint64_t round = 0; round < rounds; ++round) {
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ULL;
    hash ^= round;
  }
  return hash;
}

// Not inlined, so a heap profile names the knob's allocations after it.
[[gnu::noinline]] void churn(uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    void* block = ::operator new(kChurnBytes);
    // The block escapes, so the compiler may not leave the pair out.
    asm volatile("" : : "r"(block) : "memory");
    ::operator delete(block);
  }
}

// Not inlined, so a heap profile names the knob's blocks after it.
[[gnu::noinline]] std::unique_ptr<char[]> retain_kb(uint64_t kib) {
  const size_t bytes = static_cast<size_t>(kib) << 10;
  std::unique_ptr<char[]> block(new char[bytes]);
  std::memset(block.get(), 1, bytes);
  return block;
}

void RetainedHeap::keep(uint64_t kib) {
  std::unique_ptr<char[]> block = retain_kb(kib);
  std::lock_guard lock(mutex_);
  blocks_.push_back(std::move(block));
}

std::chrono::microseconds worsen_add_episode(const Knobs& knobs, std::atomic<uint64_t>& added, Alarms& alarms) {
  std::chrono::microseconds hold = knobs.ingest_delay;
  if (knobs.ingest_spin.count() > 0) burn_cpu(knobs.ingest_spin);
  if (knobs.churn > 0) churn(knobs.churn);
  if (knobs.spike_mb > 0 && ++added % kSpikeEvery == 0) {
    spike_memory(knobs.spike_mb, kSpikeHold, alarms);
    hold += kSpikeHold;  // the answer leaves once the memory is given back, as a blocking spike's would
  }
  return hold;
}

Alarms::Clock::time_point after_stalls(const Knobs& knobs, Alarms::Clock::time_point origin,
                                       Alarms::Clock::time_point ready) {
  if (knobs.stall_every.count() <= 0 || knobs.stall_length.count() <= 0 || ready <= origin) return ready;
  const auto since = ready - origin;
  const auto into = since % knobs.stall_every;
  // The first period is left free, so a node just started answers at once.
  if (since < knobs.stall_every || into >= knobs.stall_length) return ready;
  return ready - into + knobs.stall_length;
}

}  // namespace refnode
