// --history's verdict as GitHub-flavoured Markdown, in the form of the A/B
// summary: the headline, the regressions, the change points, what was read
// and where the rest is.
#pragma once

#include <string>
#include <vector>

#include "report/model/history_model.h"
#include "report/render/markdown/summary_fit.h"

namespace kestrova::report {

// Never longer than `limit` bytes: change points give way first, a last
// line saying how many were left out.
std::string history_markdown(const HistoryModel& model, const std::string& page, const std::vector<std::string>& paths,
                             const std::string& run_url, size_t limit = kMarkdownLimit);

}  // namespace kestrova::report
