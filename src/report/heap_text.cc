/*
 * Puts byte counts, byte changes and call paths into words, and joins them into the lines under a
 * heap regression. heap_regression_lines looks up the sites of the regression's phase, has
 * largest_site_changes pick from them, and prints each with the three formatters above it. Nothing
 * is kept between calls.
 */
#include "report/heap_text.h"

#include <cmath>

#include <fmt/format.h>

#include "util/results_format.h"
#include "util/utf8.h"

namespace kestrova::report {
namespace {

// The frames a text line shows, and the characters of each name.
constexpr size_t kTextFrames = 3;
constexpr size_t kTextNameWidth = 60;

}  // namespace

std::string bytes_text(double bytes) {
  // The unit follows the size without its sign, so -2048 becomes "-2.0 KiB" and not a count of
  // plain bytes.
  const double size = std::abs(bytes);
  if (size < 1024) return fmt::format("{:.0f} B", bytes);
  if (size < 1024 * 1024) return fmt::format("{:.1f} KiB", bytes / 1024);
  return fmt::format("{:.2f} MiB", bytes / (1024 * 1024));
}

std::string bytes_change_text(double change) {
  if (change == 0) return "0 B";
  // A decrease gets its minus from bytes_text; adding a sign here too would double it.
  return (change > 0 ? "+" : "") + bytes_text(change);
}

std::string call_path_text(const std::vector<std::string>& functions, size_t max_frames, size_t name_width) {
  if (functions.empty()) return "(no frames)";
  std::string out;
  for (size_t i = 0; i < functions.size() && i < max_frames; ++i) {
    out += (i == 0 ? "" : " \u2190 ") + fit(functions[i], name_width);
  }
  if (functions.size() > max_frames) out += " \u2190 \u2026";
  // A line break in a name would start a line of its own in the text
  // output, where a script reads "REGRESSION:" lines.
  for (char& c : out) {
    // The cast matters where char is signed: the bytes of the arrows are above 0x7f, would compare
    // as negative and be blanked.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

std::vector<SiteChange> largest_site_changes(const std::vector<SiteChange>& all, size_t limit) {
  std::vector<SiteChange> out;
  for (const SiteChange& site : all) {
    // Tested before the push, so a limit of 0 gives an empty list.
    if (out.size() == limit) break;
    if (site.change != 0) out.push_back(site);
  }
  return out;
}

std::string heap_regression_lines(const ReportModel& model, const Regression& regression) {
  const std::vector<SiteChange>* all = find_heap_sites(model, regression.phase);
  if (regression.figure != results_format::kHeapPeak || all == nullptr) return "";
  const std::vector<SiteChange> shown = largest_site_changes(*all);
  if (shown.empty()) return "";
  std::string out = "  where it went: median bytes at the peak, base \u2192 new, by site \u2190 callers\n";
  for (const SiteChange& site : shown) {
    out += fmt::format("    {:>11}  {} \u2192 {}  {}\n", bytes_change_text(site.change), bytes_text(site.base),
                       bytes_text(site.next), call_path_text(site.functions, kTextFrames, kTextNameWidth));
  }
  return out;
}

}  // namespace kestrova::report
