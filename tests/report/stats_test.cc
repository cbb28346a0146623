#include "report/stats/stats.h"

#include <cmath>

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

TEST(DifferenceNoise, StandardErrorOfTheDifference) {
  struct Case {
    std::vector<double> a, b;
    double noise;
  };
  const Case cases[] = {
      // Sample variances 2.5 and 10, over 5 values each: sqrt(0.5 + 2).
      {{1, 2, 3, 4, 5}, {2, 4, 6, 8, 10}, std::sqrt(2.5)},
      {{7, 7, 7, 7}, {9, 9, 9, 9}, 0},
      {{1}, {2, 4, 6}, 0},  // one value has no spread to measure
      {{}, {}, 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(difference_noise(c.a, c.b), c.noise, 1e-12);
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

TEST(MannWhitney, ExactWellBeyondTwelveASide) {
  // Heavy ties, 5 against 14: the normal approximation gives 0.038, the
  // exact distribution (enumerated independently) 0.0777.
  std::vector<double> base(5, 3.0), next(6, 3.0);
  next.insert(next.end(), 7, 6.0);
  next.push_back(9.0);
  EXPECT_NEAR(mann_whitney_p(base, next), 0.07765737874097008, 1e-9);
  // 50 a side fully separated: 2 splits of C(100, 50).
  std::vector<double> low, high;
  for (int i = 0; i < 50; ++i) {
    low.push_back(i);
    high.push_back(100 + i);
  }
  EXPECT_NEAR(mann_whitney_p(low, high) / (2 / 1.0089134454556419e29), 1, 1e-9);
  EXPECT_EQ(mann_whitney_p(std::vector<double>(20, 3.0), std::vector<double>(20, 3.0)), 1);
}

TEST(MannWhitney, NormalApproximationBeyondFiftyASide) {
  std::vector<double> a, b;
  for (int i = 0; i < 51; ++i) {
    a.push_back(i);
    b.push_back(100 + i);
  }
  // U = 0, mean 1300.5, variance 51 * 51 * 103 / 12 = 22324.75; z = 1300 / sqrt(variance).
  EXPECT_NEAR(mann_whitney_p(a, b), std::erfc(1300 / std::sqrt(22324.75) / std::sqrt(2.0)), 1e-15);
}

TEST(Fisher, OneSidedByHand) {
  struct Case {
    size_t a_failed, a_runs, b_failed, b_runs;
    double p;
  };
  const Case cases[] = {
      {1, 5, 5, 5, 6.0 / 252},   // C(6,5)·C(4,0) / C(10,5)
      {0, 5, 1, 5, 0.5},         // the one failure falls on b half the time
      {0, 10, 6, 10, 1001.0 / 184756},  // C(14,4) / C(20,10)
      {3, 5, 1, 5, 1 - 1.0 / 42},  // b failing less: near 1
      {0, 5, 0, 5, 1},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(fisher_more_failures_p(c.a_failed, c.a_runs, c.b_failed, c.b_runs), c.p, 1e-9)
        << c.a_failed << "/" << c.a_runs << " against " << c.b_failed << "/" << c.b_runs;
  }
}

TEST(MannWhitney, EmptySideIsNoEvidence) {
  EXPECT_EQ(mann_whitney_p({}, {1, 2, 3}), 1);
  EXPECT_EQ(mann_whitney_p({1, 2, 3}, {}), 1);
}

}  // namespace
}  // namespace kestrova::report
