// The load phase's plan and verdict, apart from any clock or node: when
// each call is due, which kind it is, and whether the rate was kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrova {

// Every tenth call of the load adds a new episode; the other nine search.
inline constexpr uint64_t kLoadAddEvery = 10;
// The share of the rate asked that must be achieved.
inline constexpr double kLoadKeptShare = 0.95;

// When call `i` (from 0) is due, counted from the phase's start, at `rate`
// calls per second: i / rate seconds, to the nanosecond.
std::chrono::nanoseconds load_due(uint64_t i, uint64_t rate);

// True when call `i` adds an episode rather than searching.
inline bool load_adds(uint64_t i) { return i % kLoadAddEvery == kLoadAddEvery - 1; }

// What the sending window saw: calls due, sent, and answered successfully
// within it.
struct LoadCounts {
  uint64_t rate = 0;     // calls per second asked
  uint64_t seconds = 0;  // the sending window
  uint64_t due = 0;
  uint64_t sent = 0;
  uint64_t sent_in_time = 0;  // of those, sent when due or behind, before the window ended
  uint64_t held_back = 0;  // sent only once a call ended: too many were out unanswered
  uint64_t answered = 0;
};

// Why calls that were due were never sent (the phase had to end first), or
// nothing when every one was: such a call has no latency, so the phase fails.
std::optional<std::string> unsent_calls(const LoadCounts& counts);

// Calls answered successfully within the window, per second.
double achieved_rate(const LoadCounts& counts);

// Why the rate was not kept, or nothing when the achieved rate is within
// kLoadKeptShare of the rate asked: "answers late ..." when the node's
// answers did not keep up, which any call held back at the cap of calls out
// shows; "sender late ..." when none was held and the harness still could
// not send the calls as they came due.
std::optional<std::string> rate_shortfall(const LoadCounts& counts);

}  // namespace kestrova
