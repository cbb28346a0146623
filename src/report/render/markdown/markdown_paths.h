// The call path to a regressed instruction count's most changed function,
// in the Markdown summary: one item under the phase's line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "report/model/model.h"

namespace kestrova::report {

// The path on one line of Markdown, names short and escaped: the entry
// point and the last kMarkdownLastSteps steps, "…" for those between:
// "clone 250.96 → 255.10 M › … › refnode::search 10.00 → 14.14 M › …".
inline constexpr size_t kMarkdownLastSteps = 5;
std::string call_path_markdown(const CallPath& path);

// The list items under a phase's line of regressions: for each of its
// regressions with paths (a regressed instruction count), the top one:
// "  - call path: …".
std::vector<std::string> call_path_items(const PhaseRegressions& phase);

}  // namespace kestrova::report
