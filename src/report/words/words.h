// The words every output of kestrova-report puts the comparison in: its
// verdicts, a row's cells, what regressed and by how much, and counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "report/judge/compare.h"

namespace kestrova::report {

// "regressed", "improved", "~", "too few runs", "changed", "not judged".
std::string_view verdict_text(Verdict verdict);

// "no verdict: 3 base and 3 new runs; 4 a side are needed".
std::string no_verdict_text(const Comparison& comparison);

// A figure's value as the tables print it: its decimals, no unit.
std::string format_value(const std::string& figure, double value);

// "peak_rss_mb (MiB)", or the bare name of a counter.
std::string figure_with_unit(const std::string& figure);

// A comparison row's cells as every output shows them: each side's median
// with its spread ("10.20 ± 1%", half the min-max range), for the failure
// row "{failed runs}/{runs}"; the verdict with why a figure is not judged.
struct RowCells {
  std::string base{}, next{}, change{}, p{}, verdict{};
};
RowCells cells_of(const CompareRow& row);

// How a figure's median moved: "+19.6 %", or in its unit where the base
// median is 0 ("+0.020 s").
std::string change_text(const CompareRow& row);

// What regressed in a row: "duration +19.6 %", or for the failure row
// "failed in 5 of 5 new runs, 1 of 5 base runs".
std::string regression_text(const CompareRow& row);

// "2026-01-01": the UTC day of a Unix time; "?" for one out of range.
std::string day_text(int64_t time);

// "+1.21 M" or "-3.5 k": a change in instructions.
std::string instructions_change_text(double change);

}  // namespace kestrova::report
