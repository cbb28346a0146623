// --history's words: the change points and the verdict as standard output
// prints them, and the phrases the page and the Markdown share.
#pragma once

#include <string>

#include "report/model/history_model.h"

namespace kestrova::report {

// "history of 12 commits, 2026-01-01 to 2026-01-12: 4 judged figures", the
// change-point table (or "no change points"), a "REGRESSION: ..." line per
// regressed figure and the verdict line: "1 regression", "no regression",
// or why the history is too short.
std::string history_text(const HistoryModel& model);

// "ingest@instructions node_instructions +2.2 % since 1a2b3c4 (Commit 7
// of the series), p 1.2e-09": a regressed figure's newest change.
std::string regression_line(const HistoryModel& model, const FigureTrend& figure);

// "too short a history: 4 commits with values, 6 are needed" for the
// longest current series.
std::string too_short_text(const HistoryModel& model);

// "ingest@instructions": the series' benchmark without "kestrova/".
std::string benchmark_of(const FigureTrend& figure);

// A p-value in two significant digits: "0.00042", "1.2e-09".
std::string p_text(double p);

// A value of the figure as the tables print it, with its unit.
std::string value_text(const FigureInfo& info, double value);

// A change point's medians before and after, as value_text prints them but
// with as many more decimals (at most kMostExtraDecimals) as it takes for
// the printed medians to give the printed change to within its rounding
// step: "0.04479 s" and "1.08000 s" for +2311.2 %, not "0.04 s" and "1.08 s".
inline constexpr int kMostExtraDecimals = 6;
struct MediansText {
  std::string before, after;
};
MediansText medians_text(const FigureInfo& info, const TrendChange& change);

}  // namespace kestrova::report
