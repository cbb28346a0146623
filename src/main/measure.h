// Measuring a phase: a fresh memory peak window and a monotonic clock from
// its start, and the record's common fields at its end.
#pragma once

#include <chrono>

#include "child/rss_sampler.h"
#include "main/phase.h"

namespace kestrova {

class PhaseClock {
 public:
  // Resets the sampler's peak and starts the clock.
  explicit PhaseClock(RssSampler& sampler) : sampler_(sampler), samples_at_start_(sampler.samples()) {
    sampler_.reset_peak();
    start_ = std::chrono::steady_clock::now();
  }

  std::chrono::steady_clock::time_point start() const { return start_; }

  // The phase's record: memory as the sampler reports it now, in MiB, and
  // the seconds since the start. A phase the sampler never read is read
  // once at its end, rather than reported with an older reading (or 0).
  Phase finish(Phase phase) const {
    const auto end = std::chrono::steady_clock::now();
    if (sampler_.samples() == samples_at_start_) sampler_.sample_now();
    phase.peak_rss_mb = static_cast<double>(sampler_.peak_kib()) / 1024.0;
    phase.end_rss_mb = static_cast<double>(sampler_.last_kib()) / 1024.0;
    phase.duration_s = std::chrono::duration<double>(end - start_).count();
    return phase;
  }

 private:
  RssSampler& sampler_;
  const uint64_t samples_at_start_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace kestrova
