#include "report/judge/change_points.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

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

const LeastChange kAny = [](const Segment&, const Segment&, double) { return true; };

std::vector<size_t> starts(const std::vector<double>& values, const LeastChange& counts = kAny) {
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
  const auto first = change_points(values, {}, kAny);
  for (int again = 0; again < 3; ++again) {
    const auto next = change_points(values, {}, kAny);
    ASSERT_EQ(next.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(next[i].at, first[i].at);
      EXPECT_EQ(next[i].p, first[i].p);
    }
  }
}

// The noise measured for node_instructions: a standard deviation of 0.17 %
// per run, one run a commit, 60 commits, 200 series from one seed.
class Simulation {
 public:
  static constexpr int kSeries = 200, kCommits = 60;
  static constexpr double kBase = 500e6, kNoise = 0.0017;

  // One series whose commit c has the value base * (1 + shape(c)), plus noise.
  template <typename Shape>
  std::vector<double> series(Shape shape) {
    std::vector<double> values;
    for (int c = 0; c < kCommits; ++c) values.push_back(kBase * (1 + shape(c)) * (1 + kNoise * normal()));
    return values;
  }

  // The model's figure for these values, as ingest's instructions.
  static FigureTrend trend(const std::vector<double>& values) {
    std::vector<CommitRecord> commits;
    for (size_t c = 0; c < values.size(); ++c) {
      const double v = values[c];
      commits.push_back({.id = fmt::format("{:07x}", c),
                         .time = 1767225600 + static_cast<int64_t>(c),
                         .runs = 1,
                         .values = {{"kestrova/ingest@instructions node_instructions", {{v, v, v, 1}}}}});
    }
    HistoryModel model = build_history_model(commits, {}, 0.05);
    return model.figures.at(0);
  }

 private:
  // Box-Muller on the engine's own bits, the same on every standard library.
  double normal() {
    const double u1 = (static_cast<double>(random_() >> 11) + 1) / 9007199254740993.0;
    const double u2 = static_cast<double>(random_() >> 11) / 9007199254740992.0;
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
  }
  std::mt19937_64 random_{35};
};

TEST(ChangePoints, SimulatedInstructionCountsMeetTheGoals) {
  Simulation sim;
  int flat_alarms = 0, flat_splits = 0, short_splits = 0, steps_found = 0, creeps_found = 0, tail_regressions = 0;
  for (int s = 0; s < Simulation::kSeries; ++s) {
    const std::vector<double> flat = sim.series([](int) { return 0.0; });
    flat_alarms += Simulation::trend(flat).changes.empty() ? 0 : 1;
    // The test alone, before the least change of 1 %.
    flat_splits += change_points(flat, {}, kAny).empty() ? 0 : 1;
    // And over the 12 commits of a young history.
    short_splits += change_points(std::span(flat).first(12), {}, kAny).empty() ? 0 : 1;

    const FigureTrend step = Simulation::trend(sim.series([](int c) { return c >= 30 ? 0.01 : 0.0; }));
    const bool found = step.changes.size() == 1 && std::abs(static_cast<int>(step.changes[0].commit) - 30) <= 1;
    steps_found += found ? 1 : 0;

    // +0.3 % a commit from commit 30 to 39, 3 % in all.
    const FigureTrend creep = Simulation::trend(sim.series([](int c) { return 0.003 * std::clamp(c - 29, 0, 10); }));
    const bool reported =
        !creep.changes.empty() && std::all_of(creep.changes.begin(), creep.changes.end(),
                                              [](auto& c) { return c.worse && c.commit >= 29 && c.commit <= 40; });
    creeps_found += reported ? 1 : 0;
    // The same creep over the newest ten commits: main is failed.
    const FigureTrend newest = Simulation::trend(sim.series([](int c) { return 0.003 * std::clamp(c - 49, 0, 10); }));
    tail_regressions += newest.regressed ? 1 : 0;
  }
  const auto share = [](int count) { return 100.0 * count / Simulation::kSeries; };
  std::printf(
      "of %d series: no step, any change point %.1f %% (the test alone %.1f "
      "%%, over 12 commits %.1f %%); +1 %% step at 30 found within one "
      "commit %.1f %%; creep of +0.3 %% a commit over 10 commits reported %.1f "
      "%%, at the newest commits failing "
      "main %.1f %%\n",
      Simulation::kSeries, share(flat_alarms), share(flat_splits), share(short_splits), share(steps_found),
      share(creeps_found), share(tail_regressions));
  EXPECT_LE(share(flat_alarms), 5);
  EXPECT_LE(share(flat_splits), 5);
  EXPECT_LE(share(short_splits), 5);
  EXPECT_GE(share(steps_found), 95);
  EXPECT_GE(share(creeps_found), 95);
  EXPECT_GE(share(tail_regressions), 95);
}

}  // namespace
}  // namespace kestrova::report
