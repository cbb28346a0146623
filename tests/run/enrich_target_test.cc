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

// Under valgrind the wait is for every episode, and counting instructions
// for an idle node after it.
TEST(EnrichWait, UnderValgrindEveryEpisodeAndUnderCallgrindAnIdleNode) {
  struct Case {
    std::optional<ValgrindTool> tool;
    uint64_t n;
    int64_t target;
    bool idle;
  };
  const Case cases[] = {
      {std::nullopt, 200, 196, false},
      {ValgrindTool::kCallgrind, 200, 200, true},
      {ValgrindTool::kMassif, 200, 200, false},
      {ValgrindTool::kCallgrind, 0, 0, true},
      {ValgrindTool::kMassif, 18446744073709551615ULL, INT64_MAX, false},
  };
  for (const Case& c : cases) {
    Args args;
    args.n = c.n;
    RunContext ctx;
    if (c.tool) ctx.valgrind = ValgrindMode{.tool = *c.tool, .valgrind = {}};
    EXPECT_EQ(enrich_wait_target(args, ctx), c.target) << c.n;
    EXPECT_EQ(enrich_waits_for_idle(ctx), c.idle) << c.n;
  }
}

}  // namespace
}  // namespace kestrova
