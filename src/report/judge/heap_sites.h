// Where a phase's heap went: the allocation sites whose bytes at the peak,
// or whose allocations in the phase, changed between two sets of runs. The
// sides are different builds, so a site is known by its frames' function
// names, not by their lines.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "report/judge/where_it_went.h"
#include "report/read/results.h"

namespace kestrova::report {

// What a site is measured by: its bytes at the phase's heap peak (from the
// sites listed by bytes), or the allocations it made in the phase (from the
// sites listed by allocations).
enum class SiteMeasure { kBytesAtPeak, kAllocations };

struct SiteChange {
  std::vector<std::string> functions;  // the site's own first, then its callers outward
  // Where in each function, as a new run (else a base run) gives it; "" where unknown.
  std::vector<std::string> locations;
  SiteMeasure measure = SiteMeasure::kBytesAtPeak;
  SideMedian base{};  // median bytes at the peak (or allocations) over the base runs
  SideMedian next{};  // over the new runs
  double change = 0;  // next - base
};

// Every site of `phase` that either side's runs list by `measure`, ordered
// and counted as entry_changes says, over the runs where the phase passed
// and listed its sites; none when a side has no such run. Sites with the
// same function names are one site, their figures summed within a run.
std::vector<SiteChange> heap_site_changes(const std::vector<RunFile>& base, const std::vector<RunFile>& next,
                                          const std::string& phase,
                                          SiteMeasure measure = SiteMeasure::kBytesAtPeak);

// How many sites "where it went" names under a heap peak's or an allocation count's regression.
inline constexpr size_t kSitesShown = 5;

// Of `all` (as heap_site_changes orders them), the first `limit` that moved.
std::vector<SiteChange> largest_site_changes(const std::vector<SiteChange>& all, size_t limit = kSitesShown);

}  // namespace kestrova::report
