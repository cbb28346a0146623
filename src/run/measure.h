// Measuring a phase: a fresh memory peak window and a monotonic clock from
// its start, the node's CPU time and exact peak over the phase, and the
// record's common fields at its end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "child/process.h"
#include "child/rss_sampler.h"
#include "run/phase.h"
#include "util/proc.h"

namespace kestrova {

class PhaseClock {
 public:
  // Resets the sampler's peak and the node's peak mark, reads its CPU time
  // and starts the clock. `proc` is where the kernel's process files are.
  PhaseClock(RssSampler& sampler, pid_t node, std::filesystem::path proc = kProcRoot);

  std::chrono::steady_clock::time_point start() const { return start_; }

  // For a phase that replaces the node: call `before_stop` while the old
  // node still runs (its peak so far is kept), and `relaunched` once it has
  // been reaped (`ended` carries its final CPU time) and `next` started.
  void before_stop();
  void relaunched(const ExitStatus& ended, pid_t next);
  // The old node is gone and none replaced it: nothing more is measured.
  void no_node(std::string why);
  // For a phase whose end value is the node's memory at one moment (the
  // restart's: the relaunched node once it serves): reads it now, and
  // `finish` reports that reading rather than the sampler's latest. If the
  // node cannot be read now, the end is its latest reading, or 0 when it has
  // none: never a reading of a process the sampler no longer follows.
  void read_end_now();

  // The phase's record: memory as the sampler reports it now (or as
  // `read_end_now` read it), in MiB, the seconds since the start, and the
  // node's CPU time and exact peak. A phase the sampler never read is read
  // once at its end, rather than reported with an older reading (or 0).
  Phase finish(Phase phase);

 private:
  void lose_peak(std::string why);

  RssSampler& sampler_;
  const std::filesystem::path proc_;
  const uint64_t samples_at_start_;
  std::optional<pid_t> node_;
  // CPU seconds: the node's reading at the start, less what nodes before
  // it spent in the phase; unset once the figure cannot be had.
  std::optional<double> cpu_base_;
  std::string cpu_missing_;
  uint64_t carried_peak_kib_ = 0;  // of a node the phase stopped
  std::optional<uint64_t> end_kib_;
  bool peak_reset_ = false;
  std::string peak_missing_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace kestrova
