// Heap sites in words: bytes, changes and call paths as every output prints
// them, and the lines under a heap regression in the text output.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "report/heap_sites.h"
#include "report/model.h"

namespace kestrova::report {

// How many sites "where it went" names under a heap regression.
inline constexpr size_t kSitesShown = 5;

// "512 B", "256.0 KiB", "5.16 MiB".
std::string bytes_text(double bytes);

// "+256.0 KiB", "-512 B", "0 B".
std::string bytes_change_text(double change);

// "refnode::retain_kb(unsigned long) ← refnode::Service::AddEpisode(...)":
// the site and its callers outward, at most `max_frames` of them ("← …"
// ends a longer path), each name cut to `name_width` characters at a
// character's start, control characters made spaces; "(no frames)" for a
// site without any.
std::string call_path_text(const std::vector<std::string>& functions, size_t max_frames, size_t name_width);

// Of `all` (as heap_site_changes orders them), the first `limit` that changed.
std::vector<SiteChange> largest_site_changes(const std::vector<SiteChange>& all, size_t limit = kSitesShown);

// The lines under `regression` in the text output when its figure is the
// heap peak: a heading, then a line per site that changed most,
// "    +256.0 KiB  0 B → 256.0 KiB  site ← caller ← caller"; "" for any
// other regression, or when no site changed.
std::string heap_regression_lines(const ReportModel& model, const Regression& regression);

}  // namespace kestrova::report
