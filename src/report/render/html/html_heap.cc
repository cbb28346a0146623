#include "report/render/html/html_heap.h"

#include <fmt/format.h>

#include "format/keys.h"
#include "report/render/html/escape.h"
#include "report/words/heap_text.h"
#include "report/words/words.h"
#include "util/utf8.h"

namespace kestrova::report {
namespace {

// The frames a row shows before "← … N more", and the characters of each
// name; the whole path is in the cell's hover text.
constexpr size_t kFramesShown = 4;
constexpr size_t kNameWidth = 120;

// "name (file.cc:12)", or the name alone where the location is unknown.
std::string frame_text(const SiteChange& site, size_t i) {
  const std::string& location = site.locations[i];
  return location.empty() ? site.functions[i] : fmt::format("{} ({})", site.functions[i], location);
}

// The site in bold, then its callers outward, each on a line of its own
// after an arrow (a long C++ name wraps under its own start), so the path
// reads down the cell.
std::string path_cell(const SiteChange& site) {
  if (site.functions.empty()) return "<td class=\"path\">(no frames)</td>";
  std::string whole;
  for (size_t i = 0; i < site.functions.size(); ++i) whole += (i == 0 ? "" : "\n\u2190 ") + frame_text(site, i);
  std::string cell = fmt::format("<td class=\"path\" title=\"{}\">", escape_html(whole));
  for (size_t i = 0; i < site.functions.size() && i < kFramesShown; ++i) {
    const std::string name = escape_html(fit(site.functions[i], kNameWidth));
    const std::string& location = site.locations[i];
    const std::string where =
        location.empty() ? "" : fmt::format(" <span class=\"where\">{}</span>", escape_html(fit(location, 40)));
    cell += i == 0 ? fmt::format("<div><b>{}</b>{}</div>", name, where)
                   : fmt::format("<div>\u2190 {}{}</div>", name, where);
  }
  if (site.functions.size() > kFramesShown) {
    cell += fmt::format("<div class=\"where\">\u2190 \u2026 {} more</div>", site.functions.size() - kFramesShown);
  }
  return cell + "</td>";
}

std::string change_class(double change) { return change > 0 ? "grew" : change < 0 ? "shrank" : "same"; }

}  // namespace

std::string heap_site_tables(const std::vector<std::pair<std::string, std::vector<SiteChange>>>& by_phase,
                             SiteMeasure measure) {
  std::string tables;
  for (const auto& [phase, sites] : by_phase) {
    if (sites.empty()) continue;
    tables += fmt::format(
        "<h3>{}</h3>\n<table class=\"heap\"><tr><th>site \u2190 callers</th><th>base</th><th>new</th>"
        "<th>change</th></tr>\n",
        escape_html(phase));
    for (const SiteChange& site : sites) {
      tables += fmt::format("<tr>{}<td>{}</td><td>{}</td><td class=\"{}\">{}</td></tr>\n", path_cell(site),
                            site_amount_text(site, site.base), site_amount_text(site, site.next),
                            change_class(site.change), site_change_text(site));
    }
    tables += "</table>\n";
  }
  if (tables.empty()) return "";
  const bool by_bytes = measure == SiteMeasure::kBytesAtPeak;
  return fmt::format(
      "<h2>{}</h2>\n<p class=\"note\">Per phase, every allocation site {} with its {} over each side's runs, the "
      "largest change first. Sites are matched by their functions' names, so code that moved to other lines is "
      "still the same site; hover a site for its whole call path. Each run lists its phase's {} {} sites; a site "
      "missing from a full list counts as that list's smallest.</p>\n{}",
      by_bytes ? "Where the heap went" : "Where the allocations came from",
      by_bytes ? "at the heap peak" : "of the phase", by_bytes ? "median bytes" : "median allocations",
      by_bytes ? format::kListedHeapSites : format::kListedAllocationSites,
      by_bytes ? "largest" : "most frequent", tables);
}

}  // namespace kestrova::report
