// Heap sites in words: bytes, changes and call paths as every output prints
// them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "report/judge/heap_sites.h"

namespace kestrova::report {

// "512 B", "256.0 KiB", "5.16 MiB".
std::string bytes_text(double bytes);

// "+256.0 KiB", "-512 B", "0 B".
std::string bytes_change_text(double change);

// A side's median of a site by its measure, bytes_text or a count
// ("1234"), marked as side_median_text says where it is a bound.
std::string site_amount_text(const SiteChange& site, const SideMedian& amount);

// Its change: bytes_change_text, or a signed count ("+200", "-3", "0"),
// marked as bounded_change_text says.
std::string site_change_text(const SiteChange& site);

// What "where it went" lists: "median bytes at the peak" or "median
// allocations in the phase".
std::string site_measure_text(SiteMeasure measure);

// "refnode::retain_kb(unsigned long) ← refnode::Service::AddEpisode(...)":
// the site and its callers outward, at most `max_frames` of them ("← …"
// ends a longer path), each name cut to `name_width` characters at a
// character's start, control characters made spaces; "(no frames)" for a
// site without any.
std::string call_path_text(const std::vector<std::string>& functions, size_t max_frames, size_t name_width);

}  // namespace kestrova::report
