#include "report/render/html/html_functions.h"

#include <fmt/format.h>

#include "report/render/html/escape.h"
#include "report/words/words.h"
#include "util/results_format.h"

namespace kestrova::report {

std::string function_tables(const std::vector<std::pair<std::string, std::vector<FunctionChange>>>& by_phase) {
  std::string tables;
  for (const auto& [phase, changes] : by_phase) {
    if (changes.empty()) continue;
    tables += fmt::format(
        "<h3>{}</h3>\n<table class=\"functions\"><tr><th>function</th><th>base (M)</th><th>new (M)</th>"
        "<th>change</th><th>of the phase</th></tr>\n",
        escape_html(phase));
    for (const FunctionChange& change : changes) {
      tables += fmt::format(
          "<tr><td title=\"{0}\">{0}</td><td>{1:.2f}</td><td>{2:.2f}</td><td>{3}</td><td>{4}</td></tr>\n",
          escape_html(change.name), change.base.value / 1e6, change.next.value / 1e6, instructions_change_text(change.change),
          change.share_pct ? fmt::format("{:+.2f} %", *change.share_pct) : "");
    }
    tables += "</table>\n";
  }
  if (tables.empty()) return "";
  return fmt::format(
      "<h2>Where the instructions went</h2>\n<p class=\"note\">Per phase, the {} functions whose median self cost "
      "changed most between base and new, matched by name. Each run lists its phase's {} largest self costs; a "
      "function missing from a full list counts as that list's smallest entry, the most it can have cost there.</p>\n"
      "{}",
      kFunctionsShown, results_format::kListedFunctions, tables);
}

}  // namespace kestrova::report
