// Call latencies kept in a log-bucketed histogram: constant memory however
// many calls a run makes, and every percentile read back within 1 % of the
// latency it stands for.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace kestrova {

class LatencyHistogram {
 public:
  void record(std::chrono::nanoseconds latency);
  // Adds every latency `other` holds.
  void merge(const LatencyHistogram& other);

  uint64_t count() const { return count_; }
  // The nearest-rank percentile `p` (0 < p <= 100) in milliseconds: the
  // latency at rank ceil(p / 100 * count), to within 1 %; 0 when empty.
  double percentile_ms(double p) const;
  // Exact.
  double max_ms() const;

 private:
  std::vector<uint64_t> buckets_;  // grown to the highest bucket used
  uint64_t count_ = 0;
  int64_t min_ns_ = 0;
  int64_t max_ns_ = 0;
};

// What one kind of call did in a phase: its latencies (each attempt's round
// trip, the pauses between retries left out), how many calls were made,
// how many failed in the end, and how many extra attempts retries cost.
struct CallStats {
  LatencyHistogram latency;
  uint64_t calls = 0;
  uint64_t failures = 0;
  uint64_t retries = 0;
};

// Both kinds of call as one.
CallStats merged(const CallStats& a, const CallStats& b);

}  // namespace kestrova
