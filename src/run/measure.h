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
  // Resets the node's peak mark, opens the sampler's window with a reading
  // taken now, reads the node's CPU time and starts the clock. `proc` is
  // where the kernel's process files are.
  PhaseClock(RssSampler& sampler, pid_t node, std::filesystem::path proc = kProcRoot);

  std::chrono::steady_clock::time_point start() const { return start_; }

  // For a phase that replaces the node: call `before_stop` while the old
  // node still runs (its peak so far is kept), and `relaunched` once it has
  // been reaped (`ended` carries its final CPU time) and `next` started.
  void before_stop();
  void relaunched(const ExitStatus& ended, pid_t next);
  // The old node is gone and none replaced it: nothing more is measured.
  void no_node(std::string why);
  // Reads the phase's end value now, for a phase that ends before its
  // record is made (the restart's: the relaunched node once it serves);
  // `finish` does it otherwise. If the node cannot be read now, the end is
  // its latest reading in the phase, or 0 when it has none: never a reading
  // of a process the sampler no longer follows, nor one of a phase before.
  void read_end_now();

  // The phase's record: the sampler's peak over the window and the end
  // value, in MiB, the seconds since the start, and the node's CPU time and
  // exact peak.
  Phase finish(Phase phase);

 private:
  void lose_peak(std::string why);

  RssSampler& sampler_;
  const std::filesystem::path proc_;
  std::optional<pid_t> node_;
  // CPU seconds: the node's reading at the start, less what nodes before
  // it spent in the phase; unset once the figure cannot be had.
  std::optional<double> cpu_base_;
  std::string cpu_missing_;
  uint64_t carried_peak_kib_ = 0;  // of a node the phase stopped
  uint64_t samples_before_window_ = 0;
  std::optional<uint64_t> end_kib_;
  bool peak_reset_ = false;
  std::string peak_missing_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace kestrova
