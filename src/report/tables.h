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

// A comparison row's cells as both reports show them; for the failure row
// base and new read "{failed runs}/{runs}".
struct RowCells {
  std::string base, next, change, p;
};
RowCells cells_of(const CompareRow& row);

std::string summary_table(const std::vector<SummaryRow>& rows);
std::string comparison_table(const Comparison& comparison);

}  // namespace kestrova::report
