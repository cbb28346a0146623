// The plain-text tables kestrova-report prints on standard output.
#pragma once

#include <string>
#include <vector>

#include "report/compare.h"

namespace kestrova::report {

// A figure's value as the tables print it: its decimals, no unit.
std::string format_value(const std::string& figure, double value);

// "peak_rss_mb (MiB)", or the bare name of a counter.
std::string figure_with_unit(const std::string& figure);

// A comparison row's cells as both reports show them: each side's median
// with its spread ("10.20 ± 1%", half the min-max range), for the failure
// row "{failed runs}/{runs}"; the verdict with why a figure is not judged.
struct RowCells {
  std::string base{}, next{}, change{}, p{}, verdict{};
};
RowCells cells_of(const CompareRow& row);

std::string summary_table(const std::vector<SummaryRow>& rows);
std::string comparison_table(const Comparison& comparison);

// With no verdict: the largest changes, each line marked not judged, under
// a line that says why; "" when no measured figure moved.
std::string largest_changes_lines(const Comparison& comparison);

}  // namespace kestrova::report
