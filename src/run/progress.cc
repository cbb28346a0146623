/*
 * Draws a live count on the terminal: update() limits how often, progress_line() turns the numbers
 * into text, and the destructor wipes the line.
 */
#include "run/progress.h"

#include <fmt/format.h>

#include "util/say.h"

namespace kestrova {

std::string progress_line(std::string_view label, std::string_view unit, uint64_t done, uint64_t total,
                          uint64_t first_done, std::chrono::steady_clock::duration since_first) {
  std::string line = fmt::format("kestrova: {} {}/{} {}", label, done, total, unit);
  // Guards the arithmetic below too: no division by a zero time, and no unsigned wrap when the
  // count is below its start.
  if (since_first < kRateWindow || done < first_done) return line;
  // From 20 done at first to 60 of 100 ten seconds later: 40 / 10 gives 4/s, and 40 / 4 gives 10 s
  // left.
  const double rate = static_cast<double>(done - first_done) / std::chrono::duration<double>(since_first).count();
  line += fmt::format(", {:.0f}/s", rate);
  if (rate > 0 && done < total) line += fmt::format(", {:.0f} s left", static_cast<double>(total - done) / rate);
  return line;
}

Progress::Progress(std::string label, std::string unit, uint64_t total)
    : label_(std::move(label)), unit_(std::move(unit)), total_(total) {}

Progress::~Progress() { clear_live_line(); }

void Progress::update(uint64_t done) {
  if (!stderr_is_terminal()) return;
  const auto now = Clock::now();
  if (!first_) first_ = First{done, now};
  // The full count is drawn however soon it comes, so the line does not stop short of the total.
  if (now - last_drawn_ < std::chrono::milliseconds(100) && done < total_) return;
  last_drawn_ = now;
  show_live_line(progress_line(label_, unit_, done, total_, first_->done, now - first_->at));
}

}  // namespace kestrova
