// The page's sections built from detail documents: memory over time, call
// latency, and the run record of each side. Each is empty when no run
// given came with a detail document.
#pragma once

#include <string>
#include <vector>

#include "report/model/model.h"

namespace kestrova::report {

// The RSS timeline and the latency percentiles, as charts.
std::vector<std::string> detail_charts(const ReportModel& model);

// Which kestrova, node binary and host each side's runs were made with.
std::string run_record_table(const ReportModel& model);

}  // namespace kestrova::report
