#include "knobs.h"

#include <sys/mman.h>
#include <time.h>

#include <cstring>
#include <thread>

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

void spike_memory(uint64_t mib, std::chrono::milliseconds hold) {
  // Mapped and unmapped directly: freed heap memory may stay resident.
  const size_t bytes = static_cast<size_t>(mib) << 20;
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return;
  std::memset(block, 1, bytes);
  std::this_thread::sleep_for(hold);
  ::munmap(block, bytes);
}

void worsen_add_episode(const Knobs& knobs, std::atomic<uint64_t>& added) {
  if (knobs.ingest_delay.count() > 0) std::this_thread::sleep_for(knobs.ingest_delay);
  if (knobs.ingest_spin.count() > 0) burn_cpu(knobs.ingest_spin);
  if (knobs.spike_mb > 0 && ++added % kSpikeEvery == 0) spike_memory(knobs.spike_mb, kSpikeHold);
}

}  // namespace refnode
