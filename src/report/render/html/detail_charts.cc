/*
 * Builds two self-contained SVG charts as strings: memory over time with shaded phases, and call
 * latency percentiles on a log scale. Both work in two passes: the first scans the data to fix the
 * axis ranges, the second turns values into coordinates through small lambdas that depend on those
 * ranges. Elements are appended back to front, because SVG paints later elements over earlier
 * ones. Each chart ends with the legend and the closing svg tag, so nothing may be appended to the
 * returned string.
 */
#include "report/render/html/detail_charts.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "report/render/html/escape.h"
#include "report/render/html/svg_parts.h"
#include "util/utf8.h"

namespace kestrova::report {
namespace {

using namespace svg_parts;

// A pair of sides is drawn grey and blue, a lone side blue, as in the bars.
std::string_view side_colour(size_t side, size_t sides) { return colour(sides == 1 ? 1 : side); }

// The x axis from 0 to `axis.top`, with a label per step.
std::string x_axis(const std::string& label, const Axis& axis) {
  // Each tick is placed by its share of the axis: with a top of 50, the tick 25 lands halfway
  // across the plot. The top is a divisor, so it must not be zero.
  std::string out;
  for (double tick : tick_values(axis)) {
    out += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"tick\" text-anchor=\"middle\">{:g}</text>\n",
                       kLeft + kPlotWidth * tick / axis.top, kTop + kPlotHeight + 16, tick);
  }
  return out + fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"axis\" text-anchor=\"middle\">{}</text>\n",
                           kLeft + kPlotWidth / 2, kTop + kPlotHeight + 38, escape_html(label));
}

}  // namespace

// Points are joined in the order they are stored, without sorting, so each line must already run
// forward in time.
std::string timeline_chart(const std::string& title, const std::vector<std::string>& sides,
                           const std::vector<TimelineLine>& lines, const std::vector<PhaseBand>& bands,
                           const std::string& y_label, const std::string& x_label) {
  // Starting from 0 keeps both axes anchored at zero, and leaves a maximum of 0 when there are no
  // points.
  double max_t = 0, max_mb = 0;
  for (const TimelineLine& line : lines) {
    for (const auto& [t, mb] : line.points) {
      max_t = std::max(max_t, t);
      max_mb = std::max(max_mb, mb);
    }
  }
  // A phase may end after the last memory reading, so bands widen the time axis too; they have no
  // say in the value axis.
  for (const PhaseBand& band : bands) max_t = std::max(max_t, band.end_s);
  const Axis x = nice_axis(max_t), y = nice_axis(max_mb);
  // Times outside the axis are pinned to the plot's edge, so a band starting before 0 is drawn
  // from the left border.
  auto x_of = [&](double t) { return kLeft + kPlotWidth * std::clamp(t / x.top, 0.0, 1.0); };

  std::string out = chart_head(title);
  for (size_t i = 0; i < bands.size(); ++i) {
    const PhaseBand& band = bands[i];
    // At least one pixel wide, so a phase from 10 s to 10 s can still be seen and hovered.
    const double left = x_of(band.start_s), width = std::max(x_of(band.end_s) - left, 1.0);
    // The hover title carries the full phase name, while the visible label is cut to the
    // characters the band has room for, at least one. Alternating greys keep neighbouring bands
    // apart.
    out += fmt::format(
        "<g><title>{0}: {1:.2f} s to {2:.2f} s</title><rect x=\"{3:.1f}\" y=\"{4}\" width=\"{5:.1f}\" height=\"{6}\" "
        "fill=\"{7}\"/><text x=\"{8:.1f}\" y=\"{9}\" class=\"sublabel\">{10}</text></g>\n",
        escape_html(band.phase), band.start_s, band.end_s, left, kTop, width, kPlotHeight,
        i % 2 == 0 ? "#f1f1f1" : "#e6e6e6", left + 2, kTop + 12,
        escape_html(fit(band.phase, static_cast<size_t>(std::max(width / kPixelsPerChar, 1.0)))));
  }
  out += y_axis(y_label, linear_ticks(y));
  out += x_axis(x_label, x);
  // Faint lines first, so the bold ones stay on top.
  for (bool bold : {false, true}) {
    for (const TimelineLine& line : lines) {
      // Each pass draws one weight only. A line without points is skipped, as its path would be
      // empty.
      if (line.bold != bold || line.points.empty()) continue;
      std::string path;
      for (const auto& [t, mb] : line.points) {
        // The first point moves the pen and the rest draw to it, as in "M10.0,90.0 L20.0,85.0".
        path += fmt::format("{}{:.1f},{:.1f} ", path.empty() ? "M" : "L", x_of(t), y_of(mb, y));
      }
      out += fmt::format(
          "<path d=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"{}\" stroke-opacity=\"{}\">"
          "<title>{}</title></path>\n",
          path, side_colour(line.side, sides.size()), bold ? 2.5 : 1.2, bold ? 1.0 : 0.35, escape_html(line.name));
    }
  }
  // A lone side passes 1 here, the same index side_colour picks for its lines.
  return out + legend(sides, sides.size() == 1 ? 1 : 0) + "</svg>\n";
}

std::string latency_chart(const std::string& title, const std::vector<std::string>& sides,
                          const std::vector<std::string>& percentiles, const std::vector<LatencyGroup>& groups) {
  // A low of 0 means no value seen yet, which works because only values above zero are taken.
  double low = 0, high = 0;
  for (const LatencyGroup& group : groups) {
    for (const auto& side : group.values) {
      for (const auto& v : side) {
        // A logarithm needs a positive value. Written as a negated comparison, the test also drops
        // NaN, which "<= 0" would let through.
        if (!v || !(*v > 0)) continue;
        low = low == 0 ? *v : std::min(low, *v);
        high = std::max(high, *v);
      }
    }
  }
  // Whole decades around every value, a bounded number of them.
  constexpr double kMaxDecades = 12;
  // Values from 0.3 to 45 ms give the exponents -1 and 2, an axis from 0.1 to 100 ms. Without
  // values it runs from 0.1 to 10.
  double from = low > 0 ? std::floor(std::log10(low)) : -1, to = high > 0 ? std::ceil(std::log10(high)) : 1;
  // When every value is exactly 10 ms both ends are 1; the extra decade keeps y_of_ms from
  // dividing by zero.
  if (to <= from) to = from + 1;
  // The cap raises the lower end, so the slowest calls stay in scale and values below it are
  // clamped to the bottom line.
  from = std::max(from, to - kMaxDecades);
  // On an axis from 0.1 to 100 ms, 1 ms sits a third of the way up: (0 + 1) / 3. The share is
  // subtracted from 1 because SVG's y grows downwards.
  auto y_of_ms = [&](double ms) {
    const double at = std::clamp((std::log10(ms) - from) / (to - from), 0.0, 1.0);
    return kTop + kPlotHeight * (1 - at);
  };
  std::vector<Tick> ticks;
  for (double decade = from; decade <= to; ++decade) {
    ticks.push_back({y_of_ms(std::pow(10, decade)), fmt::format("{:g}", std::pow(10, decade))});
  }
  const double group_width = kPlotWidth / static_cast<double>(std::max<size_t>(groups.size(), 1));
  std::vector<std::string> kinds;
  for (const LatencyGroup& group : groups) kinds.push_back(group.kind);
  // Laid out before the head is written, since the head takes the labels' height.
  const GroupLabels labels = group_labels(kinds, group_width);
  std::string out = chart_head(title, labels.height) + y_axis("latency (ms, log scale)", ticks) + labels.svg;

  // With three percentiles in a group 200 wide, the points fall at 30, 100 and 170. The lower
  // bounds of 1 here and in slot_width avoid dividing by zero; a single percentile sits at the 15
  // % mark.
  const size_t slots = std::max<size_t>(percentiles.size(), 1);
  for (size_t g = 0; g < groups.size(); ++g) {
    const LatencyGroup& group = groups[g];
    const double left = kLeft + group_width * static_cast<double>(g);
    // The percentiles spread over the middle 70 % of the group's width.
    const double slot_width = group_width * 0.7 / static_cast<double>(std::max<size_t>(slots - 1, 1));
    auto x_of = [&](size_t slot) { return left + group_width * 0.15 + slot_width * static_cast<double>(slot); };
    // Bounded by both lists, because the side's name is read for each value's hover text.
    for (size_t s = 0; s < group.values.size() && s < sides.size(); ++s) {
      const std::string_view c = side_colour(s, sides.size());
      std::string path;
      for (size_t p = 0; p < group.values[s].size() && p < slots; ++p) {
        const auto& v = group.values[s][p];
        // A missing percentile gets no dot, and the line joins its neighbours straight across the
        // gap.
        if (!v || !(*v > 0)) continue;
        path += fmt::format("{}{:.1f},{:.1f} ", path.empty() ? "M" : "L", x_of(p), y_of_ms(*v));
        out += fmt::format("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"3.5\" fill=\"{}\">"
                           "<title>{} {} {}: {:.3f} ms</title></circle>\n",
                           x_of(p), y_of_ms(*v), c, escape_html(sides[s]), escape_html(group.kind),
                           escape_html(p < percentiles.size() ? percentiles[p] : ""), *v);
      }
      if (!path.empty()) {
        out += fmt::format("<path d=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"1.5\"/>\n", path, c);
      }
    }
  }
  return out + legend(sides, sides.size() == 1 ? 1 : 0) + "</svg>\n";
}

}  // namespace kestrova::report
