/*
 * Turns the call paths of regressed figures into single Markdown lines, eliding the middle steps
 * of long ones.
 */
#include "report/render/markdown/markdown_paths.h"

#include <fmt/format.h>

#include "report/render/markdown/markdown_text.h"
#include "report/words/call_path_text.h"

namespace kestrova::report {

std::string call_path_markdown(const CallPath& path) {
  std::string out;
  const size_t steps = path.steps.size();
  for (size_t i = 0; i < steps; ++i) {
    const PathStep& step = path.steps[i];
    // With 8 steps, steps 1 and 2 are skipped and 0 and 3 to 7 shown; with 6, nothing is skipped.
    // The ellipsis is written once, at step 1, where a gap begins.
    if (i > 0 && i + kMarkdownLastSteps < steps) {
      if (i == 1) out += " \u203a \u2026";
      continue;
    }
    if (!out.empty()) out += " \u203a ";
    out += fmt::format("{} {} \u2192 {} M", markdown_text(short_function_name(step.name), 60),
                       side_cost_text(step.cost.base, step.cost.base_bound), side_cost_text(step.cost.next, step.cost.next_bound));
  }
  return out;
}

std::vector<std::string> call_path_items(const PhaseRegressions& phase) {
  std::vector<std::string> items;
  for (const Regression& regression : phase.regressions) {
    if (!regression.paths.empty()) items.push_back("  - call path: " + call_path_markdown(regression.paths.front()));
  }
  return items;
}

}  // namespace kestrova::report
