// A phase's live progress on a terminal: done/total, the rate and the time
// left, redrawn in place at most ten times a second and erased when the
// phase ends. Nothing at all when standard error is not a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// How long progress must have been watched before a rate is shown: over a
// moment, one count's step reads as thousands a second.
inline constexpr std::chrono::milliseconds kRateWindow{100};

// The live line, "kestrova: [enrich] 88/100 committed, 4/s, 3 s left". The
// rate counts from the first update, which saw `first_done` (what was done
// before the phase began is no progress of its own), `since_first` ago; it
// and the time left are left out until that is at least kRateWindow.
std::string progress_line(std::string_view label, std::string_view unit, uint64_t done, uint64_t total,
                          uint64_t first_done, std::chrono::steady_clock::duration since_first);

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
  struct First {
    uint64_t done;
    Clock::time_point at;
  };
  std::string label_, unit_;
  uint64_t total_;
  std::optional<First> first_;
  Clock::time_point last_drawn_{};
};

}  // namespace kestrova
