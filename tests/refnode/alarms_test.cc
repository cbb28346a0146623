/*
 * Checks a timer queue that runs callbacks by due time, and a function that moves an answer out of
 * periodic stalls. Callbacks may run on another thread, so the first test records them under a
 * mutex and waits on a condition variable. The second test passes in its own times and waits for
 * nothing.
 */
#include "alarms.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "knobs.h"
#include "support/eventually.h"

namespace refnode {
namespace {

using namespace std::chrono_literals;

TEST(Alarms, RunsWorkInTheOrderItIsDueAndWhatIsLeftAtStop) {
  std::mutex mutex;
  std::condition_variable ran;
  std::vector<std::string> order;
  // Last, so that what it still holds when a check gives up runs while the
  // rest is there.
  Alarms alarms;
  const auto note = [&](const char* what) {
    return [&, what] {
      std::lock_guard lock(mutex);
      order.emplace_back(what);
      ran.notify_all();
    };
  };
  const auto now = Alarms::Clock::now();
  alarms.at(now + 30ms, note("later"));
  alarms.at(now, note("first"));
  alarms.at(now + 10ms, note("second"));
  alarms.at(now + 1h, note("held"));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(ran.wait_for(lock, kestrova::testing::kPatience, [&] { return order.size() == 3; })) << order.size();
  }
  alarms.stop();  // the hour-long wait is cut short
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(ran.wait_for(lock, kestrova::testing::kPatience, [&] { return order.size() == 4; })) << order.size();
  }
  alarms.at(now + 1h, note("after stop"));  // runs here and now
  // The other four were seen under the lock and the fifth ran on this thread, so nothing still
  // writes to `order`.
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "later", "held", "after stop"}));
}

TEST(Stalls, AnAnswerReadyInAStallLeavesWhenItEnds) {
  const Knobs knobs{.stall_every = 1000ms, .stall_length = 200ms};
  const Alarms::Clock::time_point origin{};
  struct Case {
    std::chrono::milliseconds ready, leaves;
  };
  // A stall fills the first 200 ms of each period but the first, its end excluded: 5050 is 50 into
  // its period and leaves at 5200, while 1200 leaves at once.
  const Case cases[] = {
      {0ms, 0ms},          {500ms, 500ms},    {999ms, 999ms},  // the first period is free
      {1000ms, 1200ms},    {1100ms, 1200ms},  {1199ms, 1200ms},
      {1200ms, 1200ms},    {1500ms, 1500ms},  {5050ms, 5200ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(after_stalls(knobs, origin, origin + c.ready), origin + c.leaves) << c.ready.count();
  }
  EXPECT_EQ(after_stalls(Knobs{}, origin, origin + 1100ms), origin + 1100ms) << "no stalls asked";
}

}  // namespace
}  // namespace refnode
