/*
 * Draws a whole trend chart as one string of SVG. range_of first fixes the y range from all points
 * and segment means, and ticks, lines and dots then take their heights from that one Range.
 * trend_chart appends its layers in painting order, later ones covering earlier ones, so the
 * commits' dots end up above the means and change markers. Points, segments and changes name a
 * commit by its index in `commits`, which x_of turns into a position.
 */
#include "report/render/html/svg_trend.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "report/render/html/escape.h"
#include "report/render/html/svg_parts.h"
#include "util/utf8.h"

namespace kestrova::report {
namespace {

using namespace svg_parts;

// The colours: medians as a line chart's first series, segment means as
// its second, change points in the marks' red.
constexpr size_t kMedianColour = 1, kMeanColour = 2;
constexpr std::string_view kChangeColour = "#c0001a";

// A y axis over [low, high] in round steps.
struct Range {
  double low = 0, high = 1, step = 1;
  // Puts `low` at the foot of the plot and `high` at its top. The two must differ, which range_of
  // ensures for empty and flat data by widening them.
  double y(double value) const { return kTop + kPlotHeight * (1 - (value - low) / (high - low)); }
};

Range range_of(const TrendChart& chart) {
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (const TrendChart::Point& p : chart.points) {
    low = std::min(low, p.min);
    high = std::max(high, p.max);
  }
  for (const TrendChart::Segment& s : chart.segments) {
    low = std::min(low, s.mean);
    high = std::max(high, s.mean);
  }
  // With no points and no segments the starting infinities are still crossed, low above high, and
  // the axis falls back to 0 to 1.
  if (!(low <= high)) low = 0, high = 1;
  if (low == high) {
    const double pad = low == 0 ? 1 : std::abs(low) * 0.01;
    low -= pad;
    high += pad;
  }
  const double pad = (high - low) * 0.08;
  // nice_axis divides by 5, so with the 1.2 a step is at least a sixth of the padded span. Values
  // all at 50 are widened to 49.5 and 50.5 and padded by 0.08; the step is 0.2 and the axis runs
  // from 49.4 to 50.6, both ends whole steps.
  const double step = nice_axis((high - low + 2 * pad) / 1.2).step;
  return {.low = std::floor((low - pad) / step) * step, .high = std::ceil((high + pad) / step) * step, .step = step};
}

std::vector<Tick> ticks_of(const Range& range) {
  const int decimals = range.step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(range.step) - 1e-9));
  std::vector<Tick> ticks;
  const int count = static_cast<int>(std::round((range.high - range.low) / range.step));
  for (int i = 0; i <= count; ++i) {
    const double value = range.low + range.step * i;
    ticks.push_back({range.y(value), fmt::format("{:.{}f}", value, decimals)});
  }
  return ticks;
}

}  // namespace

std::string trend_chart(const TrendChart& chart) {
  const Range range = range_of(chart);
  std::string out = chart_head(chart.title) + y_axis(chart.axis_label, ticks_of(range));
  const size_t count = chart.commits.size();
  const double gap = count <= 1 ? kPlotWidth : (kPlotWidth - 40) / static_cast<double>(count - 1);
  auto x_of = [&](size_t i) { return count <= 1 ? kLeft + kPlotWidth / 2 : kLeft + 20 + gap * static_cast<double>(i); };
  // Labels thinned so they never overlap.
  constexpr size_t kLabelWidth = 70;
  // Rounds up the share of the width the labels need: 20 commits want 1400 px of the 480 there
  // are, so every third is labelled.
  const size_t every = std::max<size_t>(
      1, (count * kLabelWidth + static_cast<size_t>(kPlotWidth) - 1) / static_cast<size_t>(kPlotWidth));
  for (size_t i = 0; i < count; i += every) {
    out += fmt::format(
        "<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"label\" "
        "text-anchor=\"middle\">{}</text>\n",
        x_of(i), kTop + kPlotHeight + 20, escape_html(fit(chart.commits[i], kLabelWidth / 7)));
  }
  for (const TrendChart::Segment& s : chart.segments) {
    // A mean reaches past its end commits by at most half the gap, so neighbouring segments do not
    // overlap and a segment of a single commit still shows as a line.
    out += fmt::format(
        "<line class=\"segment\" x1=\"{:.1f}\" x2=\"{:.1f}\" "
        "y1=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"{}\" "
        "stroke-width=\"3\" opacity=\"0.8\"><title>segment mean "
        "{:.{}f}</title></line>\n",
        x_of(s.first_commit) - std::min(gap / 2, 8.0), x_of(s.last_commit) + std::min(gap / 2, 8.0), range.y(s.mean),
        range.y(s.mean), colour(kMeanColour), s.mean, chart.decimals);
  }
  for (const TrendChart::Change& c : chart.changes) {
    // The marker stands halfway between the last commit before the change and the first after it.
    // Commit 0 has none before it, and subtracting 1 from the unsigned index would wrap around.
    const double x = c.commit == 0 ? x_of(0) : (x_of(c.commit - 1) + x_of(c.commit)) / 2;
    out += fmt::format(
        "<g class=\"change-point\"><title>{0}</title>"
        "<line x1=\"{1:.1f}\" x2=\"{1:.1f}\" y1=\"{2}\" "
        "y2=\"{3}\" stroke=\"{4}\" stroke-width=\"1.5\" "
        "stroke-dasharray=\"5 3\"/>"
        "<text x=\"{1:.1f}\" y=\"{5}\" fill=\"{4}\" "
        "text-anchor=\"middle\">\u25b2 {6}</text></g>\n",
        escape_html(c.hover), x, kTop + 14, kTop + kPlotHeight, kChangeColour, kTop + 10, escape_html(c.label));
  }
  std::string line;
  // The line joins points in the order given, so they need to be in commit order. A commit without
  // a point is bridged, not left as a gap.
  for (const TrendChart::Point& p : chart.points) {
    line += fmt::format("{}{:.1f},{:.1f} ", line.empty() ? "M" : "L", x_of(p.commit), range.y(p.median));
  }
  if (!line.empty()) {
    out += fmt::format(
        "<path d=\"{}\" fill=\"none\" stroke=\"{}\" "
        "stroke-width=\"1\" opacity=\"0.5\"/>\n",
        line, colour(kMedianColour));
  }
  for (const TrendChart::Point& p : chart.points) {
    const double x = x_of(p.commit);
    out += fmt::format(
        "<g class=\"commit\"><title>{0}</title>"
        "<line x1=\"{1:.1f}\" x2=\"{1:.1f}\" y1=\"{2:.1f}\" y2=\"{3:.1f}\" "
        "class=\"whisker\"/>"
        "<circle cx=\"{1:.1f}\" cy=\"{4:.1f}\" r=\"{5}\" fill=\"{6}\"/></g>\n",
        escape_html(p.hover), x, range.y(p.min), range.y(p.max), range.y(p.median), count > 100 ? 2.5 : 4,
        colour(kMedianColour));
  }
  out += legend({"commit median", "segment mean"}, kMedianColour);
  // legend() draws only palette swatches, so the dashed red entry is added by hand. Its text at
  // kTop + 48 is where legend() would put a third row, so another name above would collide with
  // it.
  out += fmt::format(
      "<line x1=\"{0}\" x2=\"{0}\" y1=\"{1}\" y2=\"{2}\" stroke=\"{3}\" "
      "stroke-width=\"1.5\" stroke-dasharray=\"5 3\"/>"
      "<text x=\"{4}\" y=\"{5}\" class=\"legend\">change point</text>\n",
      kLeft + kPlotWidth + 22, kTop + 38, kTop + 52, kChangeColour, kLeft + kPlotWidth + 34, kTop + 48);
  return out + "</svg>\n";
}

}  // namespace kestrova::report
