#include <cstdint>

#include <gtest/gtest.h>

#include "run/phases.h"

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

}  // namespace
}  // namespace kestrova
