// Where a regressed heap went, in the Markdown summary: the sites whose
// bytes at the peak changed most, as items under the phase's line.
#pragma once

#include <string>
#include <vector>

#include "report/model/model.h"

namespace kestrova::report {

// How many sites the summary names under a heap regression.
inline constexpr size_t kSummarySites = 3;

// "  - +256.0 KiB at refnode::retain\_kb(unsigned long) ← ... (0 B → 256.0 KiB)",
// a nested list item per site, when the phase regressed in its heap peak;
// no lines otherwise.
std::vector<std::string> heap_site_items(const PhaseRegressions& phase);

}  // namespace kestrova::report
