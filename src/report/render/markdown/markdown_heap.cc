#include "report/render/markdown/markdown_heap.h"

#include <fmt/format.h>

#include "report/render/markdown/markdown_text.h"
#include "report/words/heap_text.h"
#include "report/words/words.h"

namespace kestrova::report {
namespace {

// The frames an item shows, and the characters of each name.
constexpr size_t kFrames = 3;
constexpr size_t kNameWidth = 60;

}  // namespace

std::vector<std::string> heap_site_items(const PhaseRegressions& phase) {
  std::vector<std::string> items;
  for (const Regression& regression : phase.regressions) {
    for (size_t i = 0; i < regression.sites.size() && i < kSummarySites; ++i) {
      const SiteChange& site = regression.sites[i];
      // Cut first, then escape, so no escape is ever cut in two.
      const std::string path = call_path_text(site.functions, kFrames, kNameWidth);
      items.push_back(fmt::format("  - {} at {} ({} \u2192 {})", site_change_text(site),
                                  markdown_text(path, path.size()), site_amount_text(site, site.base),
                                  site_amount_text(site, site.next)));
    }
  }
  return items;
}

}  // namespace kestrova::report
