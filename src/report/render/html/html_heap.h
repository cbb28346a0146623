// Where each phase's heap went, on the page: every allocation site at the
// peak, with its median bytes on each side and the change.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "report/judge/heap_sites.h"

namespace kestrova::report {

// A section with one table per phase (site ← callers, base, new, change),
// the largest change first; empty when no phase has sites.
std::string heap_site_tables(const std::vector<std::pair<std::string, std::vector<SiteChange>>>& by_phase,
                             SiteMeasure measure);

}  // namespace kestrova::report
