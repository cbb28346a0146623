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
  explicit PhaseClock(RssSampler& sampler) : sampler_(sampler) {
    sampler_.reset_peak();
    start_ = std::chrono::steady_clock::now();
  }

  std::chrono::steady_clock::time_point start() const { return start_; }

  // The phase's record: memory as the sampler reports it now, in MiB, and
  // the seconds since the start.
  Phase finish(Phase phase) const {
    phase.peak_rss_mb = static_cast<double>(sampler_.peak_kib()) / 1024.0;
    phase.end_rss_mb = static_cast<double>(sampler_.last_kib()) / 1024.0;
    phase.duration_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    return phase;
  }

 private:
  RssSampler& sampler_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace kestrova
