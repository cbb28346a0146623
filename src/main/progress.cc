/*
 * Draws a live line from the average rate since construction, and clears it on destruction.
 */
#include "main/progress.h"

#include <fmt/format.h>

#include "util/say.h"

namespace kestrova {

Progress::Progress(std::string label, std::string unit, uint64_t total)
    : label_(std::move(label)), unit_(std::move(unit)), total_(total) {}

Progress::~Progress() { clear_live_line(); }

void Progress::update(uint64_t done) {
  if (!stderr_is_terminal()) return;
  const auto now = Clock::now();
  // The final update skips the time limit, so the line can reach its total.
  if (now - last_drawn_ < std::chrono::milliseconds(100) && done < total_) return;
  last_drawn_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string left = "";
  // At 20 of 100 after 4 s the rate is 5/s, leaving 16 s.
  if (rate > 0 && done < total_) left = fmt::format(", {:.0f} s left", static_cast<double>(total_ - done) / rate);
  show_live_line(fmt::format("kestrova: {} {}/{} {}, {:.0f}/s{}", label_, done, total_, unit_, rate, left));
}

}  // namespace kestrova
