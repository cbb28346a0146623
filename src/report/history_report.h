// What one --history invocation does: read the history, build its model,
// print the change points and write the page and the Markdown.
#pragma once

#include "report/invocation.h"
#include "report/judge/change_points.h"

namespace kestrova::report {

// The history rules: the significance level and the least segment length.
inline constexpr ChangePointRules kHistoryTest{.alpha = 0.001, .min_segment = 3};

// `args.next` are the history's paths; the outputs were found writable.
// Exit status 0 no regression, 1 a regression, 2 bad input, 3 too short a
// history.
ReportOutcome run_history_report(const ReportArgs& args);

}  // namespace kestrova::report
