// The verdict as GitHub-flavoured Markdown, for a pull-request comment or a
// job summary: the headline, the regressions by phase, the judged figures
// that changed, what was compared and where the rest is.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "report/model/model.h"
#include "report/render/markdown/summary_fit.h"

namespace kestrova::report {

// Where a reader finds the page and the runs.
struct Whereabouts {
  std::string page;                 // the page's path; "" when none was written
  std::vector<std::string> base, next;  // the paths the runs were read from
  std::string run_url;              // the CI run that keeps them; "" outside CI
};

// The summary of a comparison model (one with a base), never longer than
// `limit` bytes: what does not fit is cut at a whole line and a last line
// says so.
std::string markdown_summary(const ReportModel& model, const Whereabouts& where, size_t limit = kMarkdownLimit);

}  // namespace kestrova::report
