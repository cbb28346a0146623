#include "report/markdown_heap.h"

#include <algorithm>

#include <fmt/format.h>

#include "report/heap_text.h"
#include "report/markdown.h"
#include "util/results_format.h"

namespace kestrova::report {
namespace {

// The frames an item shows, and the characters of each name.
constexpr size_t kFrames = 3;
constexpr size_t kNameWidth = 60;

}  // namespace

std::vector<std::string> heap_site_items(const ReportModel& model, const std::string& phase) {
  if (!model.comparison) return {};
  const auto& regressions = model.comparison->regressions;
  const bool regressed = std::any_of(regressions.begin(), regressions.end(), [&](const Regression& r) {
    return r.phase == phase && r.figure == results_format::kHeapPeak;
  });
  const std::vector<SiteChange>* sites = find_heap_sites(model, phase);
  if (!regressed || sites == nullptr) return {};
  std::vector<std::string> items;
  for (const SiteChange& site : largest_site_changes(*sites, kSummarySites)) {
    // Cut first, then escape, so no escape is ever cut in two.
    const std::string path = call_path_text(site.functions, kFrames, kNameWidth);
    items.push_back(fmt::format("  - {} at {} ({} \u2192 {})", bytes_change_text(site.change),
                                markdown_text(path, path.size()), bytes_text(site.base), bytes_text(site.next)));
  }
  return items;
}

}  // namespace kestrova::report
