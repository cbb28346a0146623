// A phase's live progress on a terminal: done/total, the rate and the time
// left, redrawn in place at most ten times a second and erased when the
// phase ends. Nothing at all when standard error is not a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kestrova {

class Progress {
 public:
  // `label` is the phase's tag ("[ingest]"), `unit` what is counted ("episodes").
  Progress(std::string label, std::string unit, uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void update(uint64_t done);

 private:
  using Clock = std::chrono::steady_clock;
  std::string label_, unit_;
  uint64_t total_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_drawn_{};
};

}  // namespace kestrova
