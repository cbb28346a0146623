// The plain-text tables kestrova-report prints on standard output.
#pragma once

#include <string>
#include <vector>

#include "report/compare.h"

namespace kestrova::report {

// A figure's value as the tables print it: its decimals, no unit.
std::string format_value(const std::string& figure, double value);

std::string summary_table(const std::vector<SummaryRow>& rows);
std::string comparison_table(const Comparison& comparison);

}  // namespace kestrova::report
