// The words every output of kestrova-report puts the comparison in: its
// verdicts, a row's cells, what regressed and by how much, and counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "report/judge/compare.h"
#include "report/judge/where_it_went.h"

namespace kestrova::report {

// "regressed", "improved", "~", "too few runs", "changed", "not judged".
std::string_view verdict_text(Verdict verdict);

// "ingest, enrich and search failed in 4 of 4 new runs", or "ingest failed
// in 4 of 4 new runs, restart in 1 of 4": the phases that failed in a larger
// share of the new runs than of the base runs, judged or not, in run order;
// "" when none did. Every headline names them first.
std::string failures_text(const Comparison& comparison);

// "no verdict: 3 base and 3 new runs; 4 a side are needed".
std::string no_verdict_text(const Comparison& comparison);

// A figure's value as the tables print it: its decimals, no unit.
std::string format_value(const std::string& figure, double value);

// "peak_rss_mb (MiB)", or the bare name of a counter.
std::string figure_with_unit(const std::string& figure);

// "threshold", "floor", "noise", "clock step".
std::string_view gate_text(Gate gate);

// The verdict as every output's verdict cell words it: with why a figure is
// not judged, and a "~" with the gates that held a change the test found:
// "~ (noise)", "not judged (no passing run)".
std::string verdict_cell(const CompareRow& row);

// A comparison row's cells as every output shows them: each side's median
// with its spread ("10.20 ± 1%", half the min-max range), or why the side
// has none ("no passing run"), for the failure row "{failed runs}/{runs}";
// the verdict as verdict_cell words it.
struct RowCells {
  std::string base{}, next{}, change{}, p{}, verdict{};
};
RowCells cells_of(const CompareRow& row);

// How a figure's median moved: "+19.6 %", or in its unit where the base
// median is 0 ("+0.020 s").
std::string change_text(const CompareRow& row);

// "+5.2 %"; a change under a twentieth of a percent, which that would show
// as none, with three decimals ("+0.047 %"), as an allocation count's is.
std::string percent_change_text(double pct);

// What regressed in a row: "duration +19.6 %", or for the failure row
// "failed in 5 of 5 new runs, 1 of 5 base runs".
std::string regression_text(const CompareRow& row);

// "2026-01-01": the UTC day of a Unix time; "?" for one out of range.
std::string day_text(int64_t time);

// "+1.21 M" or "-3.5 k": a change in instructions.
std::string instructions_change_text(double change);

// What marks a stand-in wherever it is shown: "≤ " before a median that is
// a bound (an entry left out of a full list), "" before an exact one.
inline constexpr std::string_view kAtMostMark = "\u2264 ", kAtLeastMark = "\u2265 ";
std::string side_median_text(const SideMedian& median, const std::string& value);

// A change between two sides' medians, `text` its amount ("+9.88 M"),
// marked as change_bound says: "≥ +9.88 M" after a base that is a bound,
// "≤ -1.20 M" before a new one that is, "unknown" between two bounds.
std::string bounded_change_text(const SideMedian& base, const SideMedian& next, const std::string& text);

}  // namespace kestrova::report
