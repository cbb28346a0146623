// The self-contained HTML report: tables and inline SVG charts, no script,
// no style or resource from outside, so it opens offline as it is.
#pragma once

#include <string>

#include "report/model/model.h"

namespace kestrova::report {

// With a comparison, its verdict table first and base beside new in the
// charts; without one, the summary of the one side. A history chart per
// figure follows when the runs span several commits. The body's data-charts
// attribute holds the number of charts.
std::string html_report(const ReportModel& model);

}  // namespace kestrova::report
