// The plain text kestrova-report prints on standard output: the summary or
// comparison table, then the verdict lines under it.
#pragma once

#include <string>
#include <vector>

#include "report/model/model.h"

namespace kestrova::report {

std::string summary_table(const std::vector<SummaryRow>& rows);
std::string comparison_table(const Comparison& comparison);

// With no verdict: the largest changes, each line marked not judged, under
// a line that says why; "" when no measured figure moved.
std::string largest_changes_lines(const Comparison& comparison);

// "+1.21 M refnode::hash_rounds (+1.7 %), -0.05 M memcpy (-0.1 %)"; each
// name cut to `name_width` characters.
std::string function_changes_text(const std::vector<FunctionChange>& changes, size_t name_width = 60);

// A block per path, each line indented: the target, then a line per step
// from the entry point (a call marked "> ") with base → new and the change:
//   "  call path to refnode::hash_rounds(int):\n"
//   "    start_thread             250.96 M →    255.10 M     +4.14 M\n"
//   "    > refnode::search         10.00 M →     14.14 M     +4.14 M\n"
// The steps' names are short (no parameters), at most `name_width`
// characters, a longer one cut at its start.
std::string call_paths_text(const std::vector<CallPath>& paths, size_t name_width = 70);

// The lines under a heap regression: a heading, then a line per site that
// changed most, "    +256.0 KiB  0 B → 256.0 KiB  site ← caller ← caller";
// "" when it names no site.
std::string heap_regression_lines(const Regression& regression);

// What follows the comparison table: with no verdict, the largest changes
// and why there is none; else a "REGRESSION: " line per regression (with
// where its instructions or heap went) and the count:
// "REGRESSION: ingest duration_s +19.6 % (p 0.008)".
std::string verdict_lines(const ReportModel& model);

}  // namespace kestrova::report
