/*
 * Builds the tables phase by phase, then wraps them in one heading and note if at least one phase
 * had a change. Phases and rows keep the order they are given in.
 */
#include "report/render/html/html_functions.h"

#include <fmt/format.h>

#include "format/keys.h"
#include "report/render/html/escape.h"
#include "report/words/words.h"

namespace kestrova::report {

// Nothing here ranks or cuts the lists, so the note's count of functions holds only if the lists
// passed in already keep to kFunctionsShown.
std::string function_tables(const std::vector<std::pair<std::string, std::vector<FunctionChange>>>& by_phase) {
  std::string tables;
  for (const auto& [phase, changes] : by_phase) {
    if (changes.empty()) continue;
    tables += fmt::format(
        "<h3>{}</h3>\n<table class=\"functions\"><tr><th>function</th><th>base (M)</th><th>new (M)</th>"
        "<th>change</th><th>of the phase</th></tr>\n",
        escape_html(phase));
    for (const FunctionChange& change : changes) {
      // Two decimals of a million: 1234567 becomes 1.23, and 4000 becomes 0.00.
      const auto millions = [](const SideMedian& median) { return side_median_text(median, fmt::format("{:.2f}", median.value / 1e6)); };
      // A change without a share_pct keeps its row and leaves the last cell empty.
      tables += fmt::format(
          "<tr><td title=\"{0}\">{0}</td><td>{1}</td><td>{2}</td><td>{3}</td><td>{4}</td></tr>\n",
          escape_html(change.name), millions(change.base), millions(change.next),
          bounded_change_text(change.base, change.next, instructions_change_text(change.change)),
          change.share_pct ? bounded_change_text(change.base, change.next, fmt::format("{:+.2f} %", *change.share_pct)) : "");
    }
    tables += "</table>\n";
  }
  // Still empty if every phase was skipped, so no heading or note appears without a table.
  if (tables.empty()) return "";
  return fmt::format(
      "<h2>Where the instructions went</h2>\n<p class=\"note\">Per phase, the {} functions whose median self cost "
      "changed most between base and new, matched by name. Each run lists its phase's {} largest self costs; a "
      "function missing from a full list counts as that list's smallest entry, the most it can have cost there, and "
      "its median is marked \u2264 (at most), its change \u2265 or \u2264.</p>\n"
      "{}",
      kFunctionsShown, format::kListedFunctions, tables);
}

}  // namespace kestrova::report
