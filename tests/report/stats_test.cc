#include "report/stats.h"

#include <gtest/gtest.h>

namespace kestrova::report {
namespace {

TEST(Spread, MedianMinMax) {
  struct Case {
    std::vector<double> values;
    double median, min, max;
  };
  const Case cases[] = {
      {{3, 1, 2}, 2, 1, 3},
      {{4, 1, 3, 2}, 2.5, 1, 4},
      {{7}, 7, 7, 7},
      {{}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Spread s = spread(c.values);
    EXPECT_EQ(s.median, c.median);
    EXPECT_EQ(s.min, c.min);
    EXPECT_EQ(s.max, c.max);
    EXPECT_EQ(s.n, c.values.size());
  }
}

// p-values worked out by hand from the rank-sum distribution.
TEST(MannWhitney, ExactValuesByHand) {
  struct Case {
    const char* what;
    std::vector<double> a, b;
    double p;
  };
  const Case cases[] = {
      // One split in C(10,5) = 252 is as extreme on each side.
      {"5 v 5 fully separated", {1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, 2.0 / 252},
      {"the other way round", {6, 7, 8, 9, 10}, {1, 2, 3, 4, 5}, 2.0 / 252},
      // C(6,3) = 20: the best three runs can do is 0.1.
      {"3 v 3 fully separated", {1, 2, 3}, {4, 5, 6}, 2.0 / 20},
      {"4 v 4 fully separated", {1, 2, 3, 4}, {5, 6, 7, 8}, 2.0 / 70},
      // Ranks 1, 2.5, 2.5, 4; a holds 1 and 2.5 (sum 3.5, mean 5): sums 3.5,
      // 3.5, 6.5, 6.5 of the six splits are as far from the mean.
      {"ties share a mid-rank", {1, 2}, {2, 3}, 4.0 / 6},
      {"identical sets", {5, 5, 5, 5}, {5, 5, 5, 5}, 1},
      // Rank sum 16 against a mean of 18: 48 of the 70 splits lie 2 or more away.
      {"interleaved", {1, 3, 5, 7}, {2, 4, 6, 8}, 48.0 / 70},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(mann_whitney_p(c.a, c.b), c.p, 1e-12) << c.what;
  }
}

TEST(MannWhitney, NormalApproximationBeyondTwelveASide) {
  std::vector<double> a, b;
  for (int i = 0; i < 13; ++i) {
    a.push_back(i);
    b.push_back(100 + i);
  }
  // U = 0, mean 84.5, variance 13 * 13 * 27 / 12 = 380.25; z = (84.5 - 0.5) / 19.5.
  EXPECT_NEAR(mann_whitney_p(a, b), 1.6496665061862606e-05, 1e-12);
  EXPECT_EQ(mann_whitney_p(std::vector<double>(20, 3.0), std::vector<double>(20, 3.0)), 1);
}

TEST(MannWhitney, EmptySideIsNoEvidence) {
  EXPECT_EQ(mann_whitney_p({}, {1, 2, 3}), 1);
  EXPECT_EQ(mann_whitney_p({1, 2, 3}, {}), 1);
}

}  // namespace
}  // namespace kestrova::report
