#include "run/load_plan.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using std::chrono::nanoseconds;

TEST(LoadPlan, CallsAreDueAtFixedIntervalsWithoutDrift) {
  struct Case {
    uint64_t i, rate;
    nanoseconds due;
  };
  const Case cases[] = {
      {0, 200, nanoseconds(0)},
      {1, 200, nanoseconds(5000000)},
      {1, 3, nanoseconds(333333333)},
      {3, 3, nanoseconds(1000000000)},  // no rounding error gathers
      {86400ull * 1000000, 1000000, nanoseconds(86400ull * 1000000000)},
  };
  for (const Case& c : cases) EXPECT_EQ(load_due(c.i, c.rate), c.due) << c.i << " at " << c.rate;
  int adds = 0;
  for (uint64_t i = 0; i < 100; ++i) adds += load_adds(i);
  EXPECT_EQ(adds, 10) << "one call in ten adds an episode";
}

TEST(LoadPlan, AShortfallSaysWhoWasLate) {
  struct Case {
    const char* what;
    LoadCounts counts;
    const char* expected;  // "" when the rate was kept
  };
  const Case cases[] = {
      {"kept", {.rate = 100, .seconds = 10, .due = 1000, .sent = 1000, .sent_in_time = 1000, .answered = 999}, ""},
      {"just within 5 %", {.rate = 100, .seconds = 10, .due = 1000, .sent = 1000, .sent_in_time = 1000, .answered = 950}, ""},
      {"answers late",
       {.rate = 100, .seconds = 10, .due = 1000, .sent = 1000, .sent_in_time = 1000, .answered = 949},
       "achieved 94.9 calls/s of 100 asked: answers late (949 of 1000 calls sent answered within 10 s)"},
      {"sender late",
       {.rate = 100, .seconds = 10, .due = 1000, .sent = 1000, .sent_in_time = 600, .answered = 600},
       "achieved 60.0 calls/s of 100 asked: sender late (600 of 1000 calls due sent in time)"},
      {"held back for the node",
       {.rate = 100, .seconds = 10, .due = 1000, .sent = 1000, .sent_in_time = 200, .held_back = 800, .answered = 10},
       "achieved 1.0 calls/s of 100 asked: answers late (10 of 1000 calls sent answered within 10 s; 800 held back, "
       "too many calls out)"},
      // The sender fell behind only while it waited for the node to answer:
      // the node's doing, however few calls went out in time.
      {"behind through the held calls",
       {.rate = 50000, .seconds = 2, .due = 100000, .sent = 12556, .sent_in_time = 8460, .held_back = 4096,
        .answered = 4388},
       "achieved 2194.0 calls/s of 50000 asked: answers late (4388 of 12556 calls sent answered within 2 s; 4096 held "
       "back, too many calls out)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rate_shortfall(c.counts).value_or(""), c.expected) << c.what;
  }
}

// A call due that the phase ended before sending has no latency: the phase
// fails, whatever the rate achieved.
TEST(LoadPlan, CallsNeverSentFailThePhase) {
  EXPECT_EQ(unsent_calls({.rate = 100, .seconds = 10, .due = 1000, .sent = 1000}), std::nullopt);
  EXPECT_EQ(unsent_calls({.rate = 100, .seconds = 10, .due = 1000, .sent = 990}).value_or(""),
            "10 of 1000 calls due were not sent before the phase had to end");
}

}  // namespace
}  // namespace kestrova
