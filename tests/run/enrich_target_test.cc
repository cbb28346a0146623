#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "run/phases.h"
#include "run/valgrind_mode.h"

namespace kestrova {
namespace {

TEST(EnrichTarget, NinetyEightPercentAtLeastOneAndSaturating) {
  struct Case {
    uint64_t n;
    int64_t target;
  };
  const Case cases[] = {
      {0, 0},  // nothing ingested, nothing to wait for
      {1, 1},
      {2, 1},
      {50, 49},
      {200, 196},
      {2000, 1960},
      {9223372036854775807ULL, 9038904596117680128LL},  // 98 % of INT64_MAX still fits
      {18446744073709551615ULL, INT64_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(enrich_target(c.n), c.target) << c.n;
}

// Counting instructions or the heap, the wait is for every episode, and
// counting instructions for an idle node after it.
TEST(EnrichWait, ProfiledEveryEpisodeAndUnderCallgrindAnIdleNode) {
  enum class Profiler { kNone, kCallgrind, kHeaptrack };
  struct Case {
    Profiler profiler;
    uint64_t n;
    int64_t target;
    bool idle;
  };
  const Case cases[] = {
      {Profiler::kNone, 200, 196, false},
      {Profiler::kCallgrind, 200, 200, true},
      {Profiler::kHeaptrack, 200, 200, false},
      {Profiler::kCallgrind, 0, 0, true},
      {Profiler::kHeaptrack, 18446744073709551615ULL, INT64_MAX, false},
  };
  for (const Case& c : cases) {
    Args args;
    args.n = c.n;
    RunContext ctx;
    if (c.profiler == Profiler::kCallgrind) ctx.valgrind = ValgrindMode{};
    if (c.profiler == Profiler::kHeaptrack) ctx.heap = HeapMode{};
    EXPECT_EQ(enrich_wait_target(args, ctx), c.target) << c.n;
    EXPECT_EQ(enrich_waits_for_idle(ctx), c.idle) << c.n;
  }
}

}  // namespace
}  // namespace kestrova
