// Files that continuous-benchmarking trackers read as they are: Bencher
// Metric Format and github-action-benchmark's customSmallerIsBetter.
#pragma once

#include <string>
#include <vector>

#include "report/results.h"

namespace kestrova::report {

// {"kestrova/<phase>": {"peak-rss-mb": {"value": median, "lower_value": min,
// "upper_value": max}, ...}, ...} over the measured figures of the runs
// where the phase passed.
std::string bencher_metric_format(const std::vector<RunFile>& runs);

// [{"name": "kestrova/<phase> <figure>", "unit": ..., "value": median,
//   "range": "± half the spread", "extra": "min … max over N runs"}, ...]
std::string github_action_benchmark(const std::vector<RunFile>& runs);

}  // namespace kestrova::report
