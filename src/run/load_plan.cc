#include "run/load_plan.h"

#include <fmt/format.h>

namespace kestrova {

std::chrono::nanoseconds load_due(uint64_t i, uint64_t rate) {
  // In 128 bits: a day at a million calls per second overflows 64.
  const unsigned __int128 ns = static_cast<unsigned __int128>(i) * 1000000000u / rate;
  return std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

double achieved_rate(const LoadCounts& counts) {
  return counts.seconds == 0 ? 0 : static_cast<double>(counts.answered) / static_cast<double>(counts.seconds);
}

std::optional<std::string> unsent_calls(const LoadCounts& counts) {
  if (counts.sent >= counts.due) return std::nullopt;
  return fmt::format("{} of {} calls due were not sent before the phase had to end", counts.due - counts.sent,
                     counts.due);
}

std::optional<std::string> rate_shortfall(const LoadCounts& counts) {
  const double asked = static_cast<double>(counts.rate);
  const double achieved = achieved_rate(counts);
  if (achieved >= asked * kLoadKeptShare) return std::nullopt;
  // A call held back is the node's doing: the cap is full only while that
  // many calls are out unanswered. The sender is late on its own only when
  // none was held and it still did not send the calls as they came due.
  const double tried = static_cast<double>(counts.sent_in_time + counts.held_back);
  if (counts.held_back == 0 &&
      (counts.seconds == 0 || tried / static_cast<double>(counts.seconds) < asked * kLoadKeptShare)) {
    return fmt::format("achieved {:.1f} calls/s of {} asked: sender late ({} of {} calls due sent in time)",
                       achieved, counts.rate, counts.sent_in_time, counts.due);
  }
  std::string held = counts.held_back == 0 ? std::string()
                                           : fmt::format("; {} held back, too many calls out", counts.held_back);
  return fmt::format("achieved {:.1f} calls/s of {} asked: answers late ({} of {} calls sent answered within {} s{})",
                     achieved, counts.rate, counts.answered, counts.sent, counts.seconds, held);
}

}  // namespace kestrova
