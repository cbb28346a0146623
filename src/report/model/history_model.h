// What --history shows, computed once from the commits read: each judged
// figure's series over the commits, its segments and change points, and
// which figures regressed. The text, the page and the Markdown only read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/judge/change_points.h"
#include "report/read/figures.h"
#include "report/read/history_input.h"
#include "report/stats/stats.h"

namespace kestrova::report {

struct HistoryCommit {
  std::string id;
  std::string subject{};
  int64_t time = 0;
  size_t runs = 0;
};

// A commit's value of a figure: the median of what was read for it (median
// and n), with the lowest and highest run as its spread.
struct TrendPoint {
  size_t commit = 0;  // into HistoryModel::commits
  Spread value{};
};

// A change point, between the segments before and after it.
struct TrendChange {
  size_t commit = 0;             // where the new segment begins
  double before = 0, after = 0;  // the segments' medians
  double change_pct = 0;         // relative to `before`; 0 when it is 0
  double p = 1;
  bool worse = false;  // the figure grew: every figure is smaller-is-better
};

// Segments in commit positions, each with its mean.
struct TrendSegment {
  size_t first_commit = 0, last_commit = 0;
  double mean = 0;
};

struct FigureTrend {
  std::string series;  // "kestrova/ingest@instructions node_instructions"
  std::string phase, suffix,
      figure;  // "ingest", "@instructions", "node_instructions"
  FigureInfo info{};
  std::vector<TrendPoint> points{};  // the commits with a value, oldest first
  std::vector<TrendSegment> segments{};
  std::vector<TrendChange> changes{};
  bool too_short = false;  // fewer than two segments' worth of commits
  bool current = false;    // it has a value at the newest commit
  bool regressed = false;  // current, and its newest segment is worse than the one before
};

struct HistoryModel {
  ChangePointRules test{};
  double threshold = 0.05;               // the least relative change of figures without one of their own
  std::vector<HistoryCommit> commits{};  // oldest first
  std::vector<FigureTrend> figures{};    // judged figures, by suffix, then phase, then report order
};

// The series "kestrova/<phase><suffix> <figure>" split into its parts;
// none for a name of another form.
struct SeriesName {
  std::string phase, suffix, figure;
};
std::optional<SeriesName> parse_series_name(const std::string& series);

// The model of `commits` (oldest first). Figures kestrova does not judge
// (counters, what a run under valgrind distorts, one-sample figures) are
// left out. A change counts when the segments' medians differ by more than
// the figure's threshold (`threshold` where it has none of its own), by at
// least its floor and by more than one step of its clock.
HistoryModel build_history_model(const std::vector<CommitRecord>& commits, const ChangePointRules& test,
                                 double threshold);

enum class HistoryVerdict { kNoRegression, kRegression, kTooShort };

// A regression when some figure regressed; too short when no current
// figure has enough commits for two segments; else none.
HistoryVerdict history_verdict(const HistoryModel& model);

}  // namespace kestrova::report
