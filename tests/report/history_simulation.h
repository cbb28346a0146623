// The history's simulated records: series of commits with the noise
// measured for node_instructions (a standard deviation of 0.17 % per run,
// one run a commit), a figure with a 1 % threshold, shaped as the cases a
// change-point method must get right, each case over 200 seeded series.
// The default suite asserts the goals with a seed of its own; the
// history_simulation program prints the rates for any seed.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "report/judge/change_points.h"
#include "report/model/history_model.h"

namespace kestrova::report::simulation {

inline constexpr int kSeries = 200;
inline constexpr double kBase = 500e6, kNoise = 0.0017;
// The outliers' share of commits and their size: a runner's bad hour.
inline constexpr double kOutlierShare = 0.05, kOutlier = 0.05;

class Series {
 public:
  explicit Series(uint64_t seed) : random_(seed) {}

  // `commits` values, commit c at kBase * (1 + shape(c)), with noise, and a
  // share `outliers` of them kOutlier higher.
  std::vector<double> make(int commits, const std::function<double(int)>& shape, double outliers = 0) {
    std::vector<double> values;
    for (int c = 0; c < commits; ++c) {
      const double noise = kNoise * normal();
      const bool out = outliers > 0 && uniform() < outliers;
      values.push_back(kBase * (1 + shape(c)) * (1 + noise) * (out ? 1 + kOutlier : 1));
    }
    return values;
  }

 private:
  // Uniform in (0, 1] and Box-Muller on the engine's own bits, the same on
  // every standard library.
  double uniform() { return (static_cast<double>(random_() >> 11) + 1) / 9007199254740993.0; }
  double normal() {
    const double u1 = uniform();
    const double u2 = static_cast<double>(random_() >> 11) / 9007199254740992.0;
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
  }
  std::mt19937_64 random_;
};

// The model's figure for these values, as ingest's instructions (1 %).
inline FigureTrend trend(const std::vector<double>& values) {
  std::vector<CommitRecord> commits;
  for (size_t c = 0; c < values.size(); ++c) {
    const double v = values[c];
    commits.push_back({.id = fmt::format("{:07x}", c),
                       .time = 1767225600 + static_cast<int64_t>(c),
                       .runs = 1,
                       .values = {{"kestrova/ingest@instructions node_instructions", {{v, v, v, 1}}}}});
  }
  return build_history_model(commits, {}, 0.05).figures.at(0);
}

// Whether the trend's change points are at `edges` (commit numbers), each
// within one commit, and nowhere else.
inline bool found_at(const FigureTrend& trend, const std::vector<int>& edges) {
  if (trend.changes.size() != edges.size()) return false;
  for (size_t i = 0; i < edges.size(); ++i) {
    if (std::abs(static_cast<int>(trend.changes[i].commit) - edges[i]) > 1) return false;
  }
  return true;
}

inline const LeastChange kAnyChange = [](const Segment&, const Segment&, double) { return true; };

// A case: the series it draws, what is counted of each, and the goal for
// the share of series counted: at most or at least `goal_pct`.
struct Case {
  std::string name;
  int commits = 60;
  std::function<double(int)> shape;
  double outliers = 0;
  std::function<bool(const std::vector<double>&)> counted;
  bool at_most = false;
  double goal_pct = 0;
};

inline double flat(int) { return 0; }
inline double step_at_30(int c) { return c >= 30 ? 0.01 : 0.0; }

inline bool any_change(const std::vector<double>& values) { return !trend(values).changes.empty(); }
// The test alone, before the figure's least change.
inline bool any_split(const std::vector<double>& values) { return !change_points(values, {}, kAnyChange).empty(); }
inline bool fails_main(const std::vector<double>& values) { return trend(values).regressed; }

// A +1 % regression at commit `at`, fixed `width` commits later.
inline Case fixed_regression(int commits, int width) {
  const int at = commits / 2;
  return {.name = fmt::format("+1 % regression fixed {} commits later, {} commits: both edges within one commit",
                              width, commits),
          .commits = commits,
          .shape = [=](int c) { return c >= at && c < at + width ? 0.01 : 0.0; },
          .counted = [=](const std::vector<double>& v) { return found_at(trend(v), {at, at + width}); },
          .goal_pct = width >= 10 ? 90.0 : 60.0};
}

inline std::vector<Case> cases() {
  // +0.3 % a commit over ten commits from `from`, 3 % in all.
  const auto creep = [](int from) { return [=](int c) { return 0.003 * std::clamp(c - from + 1, 0, 10); }; };
  std::vector<Case> all = {
      {.name = "no step: any change point", .shape = flat, .counted = any_change, .at_most = true, .goal_pct = 1},
      {.name = "no step: the test alone, without the least change",
       .shape = flat,
       .counted = any_split,
       .at_most = true,
       .goal_pct = 5},
      {.name = "no step, 12 commits: the test alone",
       .commits = 12,
       .shape = flat,
       .counted = any_split,
       .at_most = true,
       .goal_pct = 5},
      {.name = "no step, 500 commits: the test alone",
       .commits = 500,
       .shape = flat,
       .counted = any_split,
       .at_most = true,
       .goal_pct = 5},
      {.name = "no step, 500 commits: any change point",
       .commits = 500,
       .shape = flat,
       .counted = any_change,
       .at_most = true,
       .goal_pct = 1},
      {.name = "no step, one +5 % outlier at the newest commit: any change point",
       .shape = [](int c) { return c == 59 ? kOutlier : 0.0; },
       .counted = any_change,
       .at_most = true,
       .goal_pct = 0},
      {.name = "+1 % step at commit 30: found within one commit",
       .shape = step_at_30,
       .counted = [](const std::vector<double>& v) { return found_at(trend(v), {30}); },
       .goal_pct = 95},
      {.name = "creep of +0.3 % a commit over commits 30 to 39: reported, worse, within the creep",
       .shape = creep(30),
       .counted =
           [](const std::vector<double>& v) {
             const FigureTrend t = trend(v);
             return !t.changes.empty() && std::all_of(t.changes.begin(), t.changes.end(), [](const TrendChange& c) {
               return c.worse && c.commit >= 29 && c.commit <= 40;
             });
           },
       .goal_pct = 95},
      {.name = "the same creep over the newest 10 commits: main fails",
       .shape = creep(50),
       .counted = fails_main,
       .goal_pct = 95},
  };
  for (int commits : {60, 500}) {
    for (int width : {5, 10, 20}) all.push_back(fixed_regression(commits, width));
  }
  const std::vector<Case> outlying = {
      {.name = "5 % of commits +5 % outliers, no step: any change point",
       .shape = flat,
       .outliers = kOutlierShare,
       .counted = any_change,
       .at_most = true,
       .goal_pct = 5},
      {.name = "the same: main fails",
       .shape = flat,
       .outliers = kOutlierShare,
       .counted = fails_main,
       .at_most = true,
       .goal_pct = 2},
      {.name = "outliers and a +1 % step at commit 30: found within one commit",
       .shape = step_at_30,
       .outliers = kOutlierShare,
       .counted = [](const std::vector<double>& v) { return found_at(trend(v), {30}); },
       .goal_pct = 90},
      {.name = "the same: main fails",
       .shape = step_at_30,
       .outliers = kOutlierShare,
       .counted = fails_main,
       .goal_pct = 95},
  };
  all.insert(all.end(), outlying.begin(), outlying.end());
  return all;
}

// The percentage of kSeries series of the case that are counted.
inline double share(const Case& c, Series& series) {
  int counted = 0;
  for (int s = 0; s < kSeries; ++s) counted += c.counted(series.make(c.commits, c.shape, c.outliers)) ? 1 : 0;
  return 100.0 * counted / kSeries;
}

inline bool meets(const Case& c, double pct) { return c.at_most ? pct <= c.goal_pct : pct >= c.goal_pct; }

}  // namespace kestrova::report::simulation
