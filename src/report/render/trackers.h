// Files that continuous-benchmarking trackers read as they are: Bencher
// Metric Format and github-action-benchmark's customSmallerIsBetter.
#pragma once

#include <string>

#include "report/model/model.h"

namespace kestrova::report {

// Both carry the model's tracker series: the new side's runs. Each
// benchmark is "kestrova/<phase>", with "@<settings>" appended for runs not
// at the default workload ("kestrova/ingest@n500"), so runs at different
// settings never share a series. Every phase also has a "failed-runs"
// measure; the other measures are over the runs where the phase passed.

// {"kestrova/<phase>": {"peak-rss-mb": {"value": median, "lower_value": min,
// "upper_value": max}, ..., "instructions": {...}, "failed-runs": {"value":
// count}}, ...}
std::string bencher_metric_format(const ReportModel& model);

// [{"name": "kestrova/<phase> <figure>", "unit": ... ("instructions" for
//   node_instructions), "value": median,
//   "range": "± half the spread", "extra": "min … max over N runs"}, ...,
//  {"name": "kestrova/<phase> failed-runs", "unit": "runs", ...}]
std::string github_action_benchmark(const ReportModel& model);

}  // namespace kestrova::report
