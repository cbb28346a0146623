/*
 * Words heap sizes, allocation counts and call paths for the reports. The site functions choose
 * between bytes and plain counts by the site's measure, then leave the marking of bounds to
 * side_median_text and bounded_change_text.
 */
#include "report/words/heap_text.h"

#include <cmath>

#include <fmt/format.h>

#include "report/words/words.h"
#include "util/utf8.h"

namespace kestrova::report {

std::string bytes_text(double bytes) {
  // The unit is chosen by magnitude, so a decrease gets the same unit as an equal increase:
  // -262144 is "-256.0 KiB".
  const double size = std::abs(bytes);
  if (size < 1024) return fmt::format("{:.0f} B", bytes);
  if (size < 1024 * 1024) return fmt::format("{:.1f} KiB", bytes / 1024);
  return fmt::format("{:.2f} MiB", bytes / (1024 * 1024));
}

std::string bytes_change_text(double change) {
  // Also catches negative zero, which would otherwise print as "-0 B".
  if (change == 0) return "0 B";
  return (change > 0 ? "+" : "") + bytes_text(change);
}

std::string site_amount_text(const SiteChange& site, const SideMedian& amount) {
  return side_median_text(amount, site.measure == SiteMeasure::kBytesAtPeak ? bytes_text(amount.value)
                                                                             : fmt::format("{:.0f}", amount.value));
}

std::string site_change_text(const SiteChange& site) {
  const std::string change = site.measure == SiteMeasure::kBytesAtPeak
                                 ? bytes_change_text(site.change)
                                 : fmt::format("{}{:.0f}", site.change > 0 ? "+" : "", site.change);
  return bounded_change_text(site.base, site.next, change);
}

std::string site_measure_text(SiteMeasure measure) {
  return measure == SiteMeasure::kBytesAtPeak ? "median bytes at the peak" : "median allocations in the phase";
}

std::string call_path_text(const std::vector<std::string>& functions, size_t max_frames, size_t name_width) {
  if (functions.empty()) return "(no frames)";
  std::string out;
  for (size_t i = 0; i < functions.size() && i < max_frames; ++i) {
    out += (i == 0 ? "" : " \u2190 ") + fit(functions[i], name_width);
  }
  // Exactly max_frames functions get no ellipsis; five with a limit of three print three names and
  // "← …".
  if (functions.size() > max_frames) out += " \u2190 \u2026";
  // A line break in a name would start a line of its own in the text
  // output, where a script reads "REGRESSION:" lines.
  for (char& c : out) {
    // Without the cast, where char is signed, the bytes of "←" and other UTF-8 characters would be
    // negative and turn into spaces.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

}  // namespace kestrova::report
