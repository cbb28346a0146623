#include "report/judge/change_points.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "report/history_simulation.h"
#include "report/model/history_model.h"
#include "report/stats/student_t.h"

namespace kestrova::report {
namespace {

// Tables of Student's t: the two-sided 5 % and 1 % points, and closed forms.
TEST(StudentT, TwoSidedTailsAsTabled) {
  struct Case {
    double t, df, p;
  };
  const Case cases[] = {
      {12.706, 1, 0.05},
      {2.228, 10, 0.05},
      {2.009, 50, 0.05},
      {3.169, 10, 0.01},
      {1, 1, 0.5},                     // Cauchy: P(|T| > 1) = 1/2
      {1, 2, 1 - 1 / std::sqrt(3.0)},  // df 2: P(|T| < t) = t / sqrt(2 + t^2)
      {0, 7, 1},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(student_t_two_sided_p(c.t, c.df), c.p, c.p * 2e-3) << "t " << c.t << ", df " << c.df;
  }
  EXPECT_EQ(student_t_two_sided_p(INFINITY, 4), 0);
  // Far in the tail it keeps its digits instead of going to 0 or below:
  // df 58 at t 10 is about 3e-14.
  const double far = student_t_two_sided_p(10, 58);
  EXPECT_GT(far, 1e-15);
  EXPECT_LT(far, 1e-12);
}

std::vector<size_t> starts(const std::vector<double>& values, const LeastChange& counts = simulation::kAnyChange) {
  std::vector<size_t> out;
  for (const ChangePoint& point : change_points(values, {}, counts)) out.push_back(point.at);
  return out;
}

TEST(ChangePoints, FoundWhereTheSeriesSteps) {
  struct Case {
    const char* what;
    std::vector<double> values;
    std::vector<size_t> starts;
  };
  const Case cases[] = {
      {"flat", {5, 5, 5, 5, 5, 5, 5, 5}, {}},
      // With most successive values equal, the noise is what the step leaves.
      {"a step with no noise", {5, 5, 5, 5, 5, 5, 9, 9, 9, 9, 9, 9}, {6}},
      {"noise, no step", {10.1, 9.9, 10.0, 10.2, 9.8, 10.1, 9.9, 10.0, 10.1, 9.9}, {}},
      {"a step in noise", {10.1, 9.9, 10.0, 10.2, 9.8, 12.1, 11.9, 12.0, 12.2, 11.8}, {5}},
      {"up, then back down", {10.1, 9.9, 10.0, 10.2, 12.1, 11.9, 12.0, 12.2, 10.0, 9.8, 10.1, 10.0}, {4, 8}},
      // Too short for two segments of three.
      {"five values", {1, 1, 1, 9, 9}, {}},
      // Nearer the end than the least segment: the split stays three from it.
      {"a step at the last two", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 9, 9}, {}},
      {"a step at the last three", {5, 5, 5, 5, 5, 5, 5, 5, 5, 9, 9, 9}, {9}},
  };
  for (const Case& c : cases) EXPECT_EQ(starts(c.values), c.starts) << c.what;
}

TEST(ChangePoints, AChangeTooSmallToCountGoesAndItsSegmentsMerge) {
  // Two clear steps: +2 then +0.2; only changes of more than 1 count.
  std::vector<double> values;
  for (int i = 0; i < 8; ++i) values.push_back(10 + (i % 2) * 0.01);
  for (int i = 0; i < 8; ++i) values.push_back(12 + (i % 2) * 0.01);
  for (int i = 0; i < 8; ++i) values.push_back(12.2 + (i % 2) * 0.01);
  EXPECT_EQ(starts(values), (std::vector<size_t>{8, 16}));
  const LeastChange more_than_one = [](const Segment& a, const Segment& b, double) {
    return std::abs(b.median - a.median) > 1;
  };
  EXPECT_EQ(starts(values, more_than_one), std::vector<size_t>{8});
  const std::vector<Segment> segments = segments_of(values, change_points(values, {}, more_than_one));
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[1].begin, 8u);
  EXPECT_EQ(segments[1].end, 24u);
  EXPECT_NEAR(segments[1].mean, 12.105, 1e-9);
}

TEST(ChangePoints, TheSameValuesGiveTheSameAnswer) {
  std::mt19937_64 random(7);
  std::vector<double> values;
  for (int i = 0; i < 200; ++i) values.push_back(static_cast<double>(random() % 1000) + (i >= 120 ? 400 : 0));
  const auto first = change_points(values, {}, simulation::kAnyChange);
  for (int again = 0; again < 3; ++again) {
    const auto next = change_points(values, {}, simulation::kAnyChange);
    ASSERT_EQ(next.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(next[i].at, first[i].at);
      EXPECT_EQ(next[i].p, first[i].p);
    }
  }
}

// The values of a +1 % step at commit 30 in the simulation's noise, with
// outliers (+5 %) at `outliers`.
std::vector<double> step_with_outliers(const std::vector<size_t>& outliers, int commits = 60) {
  std::vector<double> values = simulation::Series(11).make(commits, simulation::step_at_30);
  for (size_t at : outliers) values[at] *= 1 + simulation::kOutlier;
  return values;
}

TEST(ChangePoints, OutliersNeitherMoveNorMakeAChange) {
  struct Case {
    const char* what;
    std::vector<size_t> outliers;
    std::vector<size_t> starts;
  };
  const Case cases[] = {
      {"none", {}, {30}},
      // Split by means, the step was named at the first outlier.
      {"two before the step", {18, 26}, {30}},
      // Held, it still pulled the means of the commits about it.
      {"one two commits before the step", {28}, {30}},
      {"two just before the step", {25, 28}, {30}},
      {"two, two commits apart, after it", {40, 42}, {30}},
      {"three in five after it", {44, 46, 48}, {30}},
      {"one at the newest commit", {59}, {30}},
  };
  for (const Case& c : cases) {
    const FigureTrend trend = simulation::trend(step_with_outliers(c.outliers));
    std::vector<size_t> found;
    for (const TrendChange& change : trend.changes) found.push_back(change.commit);
    EXPECT_EQ(found, c.starts) << c.what;
    // The newest commits still carry the step, whatever blip outliers make.
    EXPECT_TRUE(trend.regressed) << c.what;
  }
}

TEST(ChangePoints, AShortRegressionInALongRecordIsFoundAtBothEdges) {
  for (const int width : {5, 10}) {
    const std::vector<double> values =
        simulation::Series(12).make(500, [=](int c) { return c >= 250 && c < 250 + width ? 0.01 : 0.0; });
    const FigureTrend trend = simulation::trend(values);
    ASSERT_EQ(trend.changes.size(), 2u) << width;
    EXPECT_EQ(trend.changes[0].commit, 250u);
    EXPECT_TRUE(trend.changes[0].worse);
    EXPECT_EQ(trend.changes[1].commit, 250u + width);
    EXPECT_FALSE(trend.regressed);
  }
}

TEST(ChangePoints, OutliersAreHeldWithinTheNoiseOfTheirNeighbours) {
  struct Case {
    const char* what;
    std::vector<double> values, limited;
  };
  const Case cases[] = {
      {"one", {1, 0, 9, 0, 1, 0}, {1, 0, 3, 0, 1, 0}},
      {"two among five", {0, 9, 0, 9, 0, 0, 0}, {0, 2, 0, 2, 0, 0, 0}},
      {"the newest", {0, 1, 0, 1, 0, 9}, {0, 1, 0, 1, 0, 3}},
      // Three in a row are a level, not outliers.
      {"a run of three", {0, 0, 0, 9, 9, 9, 0, 0, 0}, {0, 0, 0, 9, 9, 9, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(limit_outliers(c.values, 1), c.limited) << c.what;
}

// Every case of the simulation meets its goal, over series of a seed of
// their own.
TEST(ChangePoints, SimulatedInstructionCountsMeetTheGoals) {
  simulation::Series series(35);
  for (const simulation::Case& c : simulation::cases()) {
    const double pct = simulation::share(c, series);
    std::printf("%6.1f %%  (%s %g %%)  %s\n", pct, c.at_most ? "at most" : "at least", c.goal_pct, c.name.c_str());
    EXPECT_TRUE(simulation::meets(c, pct)) << c.name << ": " << pct << " %";
  }
}

}  // namespace
}  // namespace kestrova::report
