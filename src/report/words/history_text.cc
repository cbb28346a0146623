/*
 * Puts a history model into words: the table of change points, a line per regressed figure and a
 * closing verdict. history_text assembles the whole from the smaller phrases, which can also be
 * used alone. A change names its commit by index into model.commits, so a figure must be passed
 * with the model it belongs to.
 */
#include "report/words/history_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "report/words/words.h"
#include "util/quote.h"

namespace kestrova::report {

// Nothing is put between the two: the suffix brings its own separator, as in "@instructions".
std::string benchmark_of(const FigureTrend& figure) { return figure.phase + figure.suffix; }

std::string p_text(double p) { return fmt::format("{:.2g}", p); }

namespace {

std::string value_text(const FigureInfo& info, double value, int decimals) {
  const std::string number = fmt::format("{:.{}f}", value, decimals);
  return info.unit.empty() ? number : fmt::format("{} {}", number, info.unit);
}

// `value` as printed with `decimals`.
double printed(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

}  // namespace

std::string value_text(const FigureInfo& info, double value) { return value_text(info, value, info.decimals); }

// Tries the figure's own decimals first and adds one at a time. For 0.04479 to 1.08 and a change
// of +2311.24 %, two decimals give 2600 %, three 2300 %, four about 2310.7 %, and five about
// 2311.25 %, which is close enough.
MediansText medians_text(const FigureInfo& info, const TrendChange& change) {
  // The printed change is rounded to 0.1 %: the medians must give it to within half of that.
  constexpr double kHalfStep = 0.05 + 1e-9;
  int decimals = info.decimals;
  // If no precision fits, the loop ends with `decimals` at its upper limit, and that is used.
  for (; decimals < info.decimals + kMostExtraDecimals; ++decimals) {
    const double before = printed(change.before, decimals), after = printed(change.after, decimals);
    // A small median can print as zero, such as 0.004 with two decimals; this avoids dividing by
    // it, and a later round with more decimals may see it as nonzero.
    const double given = before == 0 ? 0 : (after - before) / std::abs(before) * 100;
    if (std::abs(given - change.change_pct) <= kHalfStep) break;
  }
  return {value_text(info, change.before, decimals), value_text(info, change.after, decimals)};
}

std::string regression_line(const HistoryModel& model, const FigureTrend& figure) {
  // Needs at least one change, since back() on an empty vector is undefined.
  const TrendChange& change = figure.changes.back();
  const HistoryCommit& commit = model.commits[change.commit];
  return fmt::format("{} {} {:+.1f} % since {}{}, p {}", benchmark_of(figure), figure.figure, change.change_pct,
                     short_commit(commit.id), commit.subject.empty() ? "" : " (" + commit.subject + ")",
                     p_text(change.p));
}

std::string too_short_text(const HistoryModel& model) {
  size_t longest = 0;
  for (const FigureTrend& figure : model.figures) {
    // Figures that are not current don't count; with no current one the text says "0 commits".
    if (figure.current) longest = std::max(longest, figure.points.size());
  }
  // A change point needs a full segment on both sides, so a min_segment of 3 asks for 6 commits.
  return fmt::format("too short a history: {} commit{} with values, {} are needed", longest, longest == 1 ? "" : "s",
                     2 * model.test.min_segment);
}

std::string history_text(const HistoryModel& model) {
  std::string out;
  if (model.commits.empty()) {
    out += "history of no commits\n";
  } else {
    out += fmt::format("history of {} commit{}, {} to {}: {} judged figure{}\n", model.commits.size(),
                       model.commits.size() == 1 ? "" : "s", day_text(model.commits.front().time),
                       day_text(model.commits.back().time), model.figures.size(), model.figures.size() == 1 ? "" : "s");
  }
  // The rows are collected first because the heading above them depends on whether there are any.
  std::string rows;
  for (const FigureTrend& figure : model.figures) {
    for (const TrendChange& change : figure.changes) {
      const HistoryCommit& commit = model.commits[change.commit];
      const MediansText medians = medians_text(figure.info, change);
      // The change takes 8 columns plus " %", which makes up the 10 of its heading below.
      rows += fmt::format("  {:<28}  {:<20}  {:<7}  {:>16}  {:>16}  {:>+8.1f} %  {:>8}  {}\n", benchmark_of(figure),
                          figure.figure, short_commit(commit.id), medians.before, medians.after, change.change_pct,
                          p_text(change.p), commit.subject);
    }
  }
  if (rows.empty()) {
    out += "no change points\n";
  } else {
    out += fmt::format(
        "change points (p < {:g} over the splits tried, "
        "segments of at least {} commits):\n",
        model.test.alpha, model.test.min_segment);
    out += fmt::format("  {:<28}  {:<20}  {:<7}  {:>16}  {:>16}  {:>10}  {:>8}  {}\n", "benchmark", "figure", "since",
                       "before", "after", "change", "p", "subject");
    out += rows;
  }
  out += "\n";
  size_t regressions = 0;
  for (const FigureTrend& figure : model.figures) {
    if (!figure.regressed) continue;
    out += "REGRESSION: " + regression_line(model, figure) + "\n";
    ++regressions;
  }
  // The closing line follows history_verdict, while the number in it is the count of REGRESSION
  // lines just written.
  switch (history_verdict(model)) {
    case HistoryVerdict::kRegression:
      out += fmt::format("{} regression{}\n", regressions, regressions == 1 ? "" : "s");
      break;
    case HistoryVerdict::kNoRegression: out += "no regression\n"; break;
    case HistoryVerdict::kTooShort: out += too_short_text(model) + "\n"; break;
  }
  return out;
}

}  // namespace kestrova::report
