// Waiting in a test for something it can observe, rather than sleeping for
// a time that hopes the thing has happened.
#pragma once

#include <chrono>
#include <thread>

namespace kestrova::testing {

// Far beyond any delay a loaded machine adds: a condition that is coming
// arrives well within it, and one that never comes fails the test instead
// of hanging it.
inline constexpr std::chrono::seconds kPatience{60};

// Whether `condition()` held before `patience` ran out, asking it every
// `interval`.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds interval = std::chrono::milliseconds(10),
                std::chrono::steady_clock::duration patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace kestrova::testing
