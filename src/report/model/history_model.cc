/*
 * Reduces each judged figure's values over the commits to a trend, and the trends to one verdict.
 * build_history_model gathers the series names, drops those not judged and hands the rest to
 * trend_of. That takes one median per commit, lets change_points split them under the rule
 * least_change builds, and turns positions in that list back into commit positions.
 * history_verdict reads only the flags set there. Commits must come oldest first, for the last is
 * taken as the newest.
 */
#include "report/model/history_model.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <span>
#include <tuple>

#include "format/phases.h"

namespace kestrova::report {
namespace {

// A figure missing from measured_figures() gets the list's size, so it sorts after those listed.
size_t figure_rank(std::string_view figure) {
  const auto measured = measured_figures();
  return static_cast<size_t>(
      std::find_if(measured.begin(), measured.end(), [&](const FigureInfo& f) { return f.name == figure; }) -
      measured.begin());
}

// Whether the series' suffix ("@n500-instructions") names a run under valgrind.
bool under_valgrind(std::string_view suffix) {
  for (std::string_view tag : {std::string_view("instructions"), std::string_view("heap")}) {
    // The search goes on past a hit inside a longer word: in "@noheap-heap" the hit at 3 follows
    // an 'o' and is passed over, while the one at 8 follows a '-' and ends the suffix, so it
    // counts.
    for (size_t at = suffix.find(tag); at != std::string_view::npos; at = suffix.find(tag, at + 1)) {
      const bool starts = at > 0 && (suffix[at - 1] == '@' || suffix[at - 1] == '-');
      const bool ends = at + tag.size() == suffix.size() || suffix[at + tag.size()] == '-';
      if (starts && ends) return true;
    }
  }
  return false;
}

// The figure's least change, as a comparison's gates judge one, against
// what the change of the segments' medians can be: within 1.96 standard
// errors it must reach the threshold and the floor, so that a change of
// just the threshold is found however the noise falls, and one commit out
// of line moves no median.
LeastChange least_change(const FigureInfo& info, double threshold) {
  return [info, threshold](const Segment& before, const Segment& after, double noise) {
    // A median of normal values has sqrt(pi / 2) times the standard error of
    // their mean.
    const double change = std::abs(after.median - before.median) + 1.96 * std::sqrt(std::numbers::pi / 2) * noise;
    // The figure's own threshold wins over the caller's. With 0.05, medians of 100 and 104 and a
    // noise of 1, the change is 4 + 2.46 = 6.46, which reaches 5, so the pair passes although the
    // medians are 4% apart.
    const double least = info.threshold > 0 ? info.threshold : threshold;
    const bool beyond_threshold = before.median != 0 ? change >= least * std::abs(before.median) : change > 0;
    // In the file's own precision, as the medians are compared there.
    const double unit = std::pow(10.0, -info.decimals);
    // Half a unit allows for rounding: with two decimals and a floor of 0.5, a change of 0.496
    // passes as 0.501.
    const bool beyond_floor = change + unit / 2 >= info.floor;
    const bool beyond_clock = info.resolution == 0 || change > info.resolution;
    return beyond_threshold && beyond_floor && beyond_clock;
  };
}

FigureTrend trend_of(const std::string& series, const SeriesName& name, const std::vector<CommitRecord>& commits,
                     const ChangePointRules& test, double threshold) {
  FigureTrend trend{.series = series, .phase = name.phase, .suffix = name.suffix, .figure = name.figure};
  trend.info = figure_info(name.phase, name.figure, {}, under_valgrind(name.suffix));
  std::vector<double> medians;
  for (size_t c = 0; c < commits.size(); ++c) {
    auto found = commits[c].values.find(series);
    if (found == commits[c].values.end()) continue;
    std::vector<double> centres;
    // A series present at a commit must hold at least one value, for front() is read unchecked.
    Spread value{.min = found->second.front().min, .max = found->second.front().max};
    for (const SeriesValue& read : found->second) {
      centres.push_back(read.median);
      value.min = std::min(value.min, read.min);
      value.max = std::max(value.max, read.max);
      value.n += read.runs;
    }
    // Each reading weighs the same in the median, however many runs it had; only `n` adds the runs
    // up.
    value.median = spread(std::move(centres)).median;
    trend.points.push_back({.commit = c, .value = value});
    medians.push_back(value.median);
  }
  trend.current = !trend.points.empty() && trend.points.back().commit + 1 == commits.size();
  // With a min_segment of 5, nine values are too short and ten are enough.
  trend.too_short = medians.size() < 2 * test.min_segment;
  const std::vector<ChangePoint> points = change_points(medians, test, least_change(trend.info, threshold));
  const std::vector<Segment> segments = segments_of(medians, points);
  for (const Segment& s : segments) {
    trend.segments.push_back(
        {.first_commit = trend.points[s.begin].commit, .last_commit = trend.points[s.end - 1].commit, .mean = s.mean});
  }
  // A change point lies between two neighbouring segments, so there must be one more segment than
  // points.
  for (size_t i = 0; i < points.size(); ++i) {
    const Segment &before = segments[i], &after = segments[i + 1];
    TrendChange change{.commit = trend.points[points[i].at].commit,
                       .before = before.median,
                       .after = after.median,
                       .p = points[i].p,
                       .worse = after.median > before.median};
    // Dividing by the absolute value keeps the direction of the move: -10 to -5 gives +50.
    if (before.median != 0) change.change_pct = (after.median - before.median) / std::abs(before.median) * 100;
    trend.changes.push_back(change);
  }
  // The last change alone decides: medians of 10, then 20, then 15 do not count as regressed,
  // though 15 is above 10.
  trend.regressed = trend.current && !trend.changes.empty() && trend.changes.back().worse;
  return trend;
}

}  // namespace

std::optional<SeriesName> parse_series_name(const std::string& series) {
  constexpr std::string_view kPrefix = "kestrova/";
  if (!series.starts_with(kPrefix)) return std::nullopt;
  const size_t space = series.find(' ');
  if (space == std::string::npos || series.find(' ', space + 1) != std::string::npos) return std::nullopt;
  const std::string benchmark = series.substr(kPrefix.size(), space - kPrefix.size());
  // The suffix keeps its '@'; without one, substr(0, npos) takes the whole benchmark as the phase.
  const size_t at = benchmark.find('@');
  SeriesName name{.phase = benchmark.substr(0, at),
                  .suffix = at == std::string::npos ? "" : benchmark.substr(at),
                  .figure = series.substr(space + 1)};
  if (name.phase.empty() || name.figure.empty()) return std::nullopt;
  return name;
}

HistoryModel build_history_model(const std::vector<CommitRecord>& commits, const ChangePointRules& test,
                                 double threshold) {
  HistoryModel model{.test = test, .threshold = threshold};
  std::map<std::string, SeriesName> series;
  for (const CommitRecord& commit : commits) {
    model.commits.push_back({.id = commit.id, .subject = commit.subject, .time = commit.time, .runs = commit.runs});
    for (const auto& [name, values] : commit.values) {
      if (series.contains(name)) continue;
      auto parsed = parse_series_name(name);
      if (!parsed || is_counter(parsed->figure)) continue;
      if (!figure_info(parsed->phase, parsed->figure, {}, under_valgrind(parsed->suffix)).not_judged.empty()) continue;
      series.emplace(name, std::move(*parsed));
    }
  }
  for (const auto& [name, parts] : series) model.figures.push_back(trend_of(name, parts, commits, test, threshold));
  // Figures of equal rank, such as two that are not in the measured list, keep the name order the
  // map gave them.
  std::stable_sort(model.figures.begin(), model.figures.end(), [](const FigureTrend& a, const FigureTrend& b) {
    return std::tuple(a.suffix, format::phase_rank(a.phase), a.phase, figure_rank(a.figure)) <
           std::tuple(b.suffix, format::phase_rank(b.phase), b.phase, figure_rank(b.figure));
  });
  return model;
}

HistoryVerdict history_verdict(const HistoryModel& model) {
  if (std::any_of(model.figures.begin(), model.figures.end(), [](const FigureTrend& f) { return f.regressed; })) {
    return HistoryVerdict::kRegression;
  }
  // One current figure with enough commits is enough for kNoRegression; a model without figures
  // ends as kTooShort.
  const bool judged = std::any_of(model.figures.begin(), model.figures.end(),
                                  [](const FigureTrend& f) { return f.current && !f.too_short; });
  return judged ? HistoryVerdict::kNoRegression : HistoryVerdict::kTooShort;
}


}  // namespace kestrova::report
