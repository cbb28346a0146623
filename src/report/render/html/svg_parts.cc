/*
 * Turns numbers and names into the pieces of SVG text that a chart is assembled from, with no
 * state kept between calls. A maximum goes through nice_axis to a step and a top, linear_ticks
 * places the marks with y_of, and open_chart joins the head and the y axis. The caller appends its
 * shapes and closes the svg element itself. group_labels has to run before open_chart, because the
 * height it returns goes into the opening tag.
 */
#include "report/render/html/svg_parts.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "report/render/html/escape.h"
#include "util/utf8.h"

namespace kestrova::report {

Axis nice_axis(double max) {
  // Zero, negative, infinite and NaN input gets the default axis from 0 to 1, as its logarithm
  // would give no usable step. The negated comparison is what catches NaN.
  if (!(max > 0) || !std::isfinite(max)) return {};
  const double raw = max / 5;
  const double power = std::pow(10, std::floor(std::log10(raw)));
  double step = power;
  // Takes the first round step no smaller than a fifth of `max`. For 27 that fifth is 5.4 and
  // `power` is 1, so 1, 2 and 5 are too small, 10 is taken and the top becomes three steps, 30.
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * power;
    if (step >= raw) break;
  }
  // The ceiling of max / step is at most 5 by construction, short of rounding.
  return {step, std::min(std::ceil(max / step - 1e-9), double{kMaxTicks}) * step};
}

std::vector<std::string> wrap(std::string_view text, size_t max_chars, size_t max_lines) {
  // The pieces a line may break between, each with whether a space led it.
  std::vector<std::pair<std::string, bool>> pieces;
  for (size_t at = 0; at < text.size();) {
    const size_t space = std::min(text.find(' ', at), text.size());
    std::string_view word = text.substr(at, space - at);
    for (bool first = true; !word.empty(); first = false) {
      size_t end = word.size();
      // With 8 characters to a line, "alloc_hot_path" gives "alloc_" and then "hot_path", the rest
      // being tested anew on the next round. An underscore at the very end is no break, since
      // nothing would follow it.
      if (fit(word, max_chars) != word) {
        const size_t underscore = word.find('_');
        if (underscore != std::string_view::npos && underscore + 1 < word.size()) end = underscore + 1;
      }
      pieces.emplace_back(std::string(word.substr(0, end)), first);
      word.remove_prefix(end);
    }
    at = space + 1;
  }
  std::vector<std::string> lines;
  for (const auto& [piece, after_space] : pieces) {
    const std::string joined = lines.empty() ? "" : lines.back() + (after_space ? " " : "") + piece;
    // Once the last allowed line is reached, further pieces are joined to it however long it
    // grows, and the `fit` below cuts it. The cut leaves the mark by which group_labels sees that
    // text was lost.
    if (!lines.empty() && (fit(joined, max_chars) == joined || lines.size() == max_lines)) {
      lines.back() = joined;
    } else {
      lines.push_back(piece);
    }
  }
  for (std::string& line : lines) line = fit(line, max_chars);
  // Empty or all-space text still gives one line, so group_labels can call front() on the result.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

namespace svg_parts {

std::string_view colour(size_t i) { return kColours[i % std::size(kColours)]; }

// SVG's y grows downwards, so 0 lies at the foot of the plot, 270, and `axis.top` at 40.
double y_of(double value, const Axis& axis) { return kTop + kPlotHeight * (1 - value / axis.top); }

std::string chart_head(const std::string& title, double height) {
  return fmt::format(
      "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 {0} {1}\" width=\"{0}\" height=\"{1}\" "
      "role=\"img\" aria-label=\"{2}\">\n"
      "<text x=\"{3}\" y=\"22\" class=\"title\">{2}</text>\n",
      kWidth, height, escape_html(title), kLeft);
}

std::string y_axis(const std::string& axis_label, const std::vector<Tick>& ticks) {
  std::string out;
  for (const Tick& tick : ticks) {
    out += fmt::format(
        "<line x1=\"{0}\" x2=\"{1}\" y1=\"{2:.1f}\" y2=\"{2:.1f}\" class=\"grid\"/>"
        "<text x=\"{3}\" y=\"{4:.1f}\" class=\"tick\" text-anchor=\"end\">{5}</text>\n",
        kLeft, kLeft + kPlotWidth, tick.y, kLeft - 6, tick.y + 4, tick.label);
  }
  out += fmt::format(
      "<text transform=\"translate(18 {0:.1f}) rotate(-90)\" class=\"axis\" text-anchor=\"middle\">{1}</text>\n"
      "<line x1=\"{2}\" x2=\"{3}\" y1=\"{4}\" y2=\"{4}\" class=\"axisline\"/>\n",
      kTop + kPlotHeight / 2, escape_html(axis_label), kLeft, kLeft + kPlotWidth, kTop + kPlotHeight);
  return out;
}

// The decimals a tick label needs to show a multiple of `step`.
int tick_decimals(double step) { return step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9)); }

std::vector<double> tick_values(const Axis& axis) {
  std::vector<double> values;
  // Rounding recovers the whole number of steps when the division comes out a hair off. Each value
  // is then multiplied from its index, so errors do not add up from tick to tick.
  const int count = static_cast<int>(std::clamp(std::round(axis.top / axis.step), 1.0, double{kMaxTicks}));
  for (int i = 0; i <= count; ++i) values.push_back(axis.step * i);
  return values;
}

std::vector<Tick> linear_ticks(const Axis& axis) {
  const int decimals = tick_decimals(axis.step);
  std::vector<Tick> ticks;
  for (double tick : tick_values(axis)) ticks.push_back({y_of(tick, axis), fmt::format("{:.{}f}", tick, decimals)});
  return ticks;
}

std::string open_chart(const std::string& title, const std::string& axis_label, const Axis& axis, double height) {
  return chart_head(title, height) + y_axis(axis_label, linear_ticks(axis));
}

std::string legend(const std::vector<std::string>& names, size_t first_colour) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    const double y = kTop + 8 + 20 * static_cast<double>(i);
    out += fmt::format(
        "<rect x=\"{0}\" y=\"{1:.1f}\" width=\"12\" height=\"12\" fill=\"{2}\"/>"
        "<text x=\"{3}\" y=\"{4:.1f}\" class=\"legend\">{5}</text>\n",
        kLeft + kPlotWidth + 16, y - 10, colour(i + first_colour), kLeft + kPlotWidth + 34, y,
        escape_html(fit(names[i], kLegendChars)));
  }
  return out;
}

GroupLabels group_labels(const std::vector<std::string>& labels, double group_width) {
  const size_t chars = std::max<size_t>(3, static_cast<size_t>(group_width / kPixelsPerChar));
  std::vector<std::vector<std::string>> wrapped;
  bool cut = false;
  for (const std::string& label : labels) {
    wrapped.push_back(wrap(label, chars, 3));
    // One shortened line is enough to slant the labels of all groups. A label that ends in an
    // ellipsis of its own does not count as cut.
    for (const std::string& line : wrapped.back()) cut |= line.ends_with("\u2026") && !label.ends_with("\u2026");
  }
  auto centre = [&](size_t g) { return kLeft + group_width * (static_cast<double>(g) + 0.5); };
  GroupLabels out;
  if (cut) {
    // Slanted, each label runs from under its group down to the right, cut
    // only where the chart's width would cut it.
    constexpr double kSlant = 35, kMostChars = 28;
    const double rise = std::sin(kSlant * std::numbers::pi / 180);
    size_t longest = 0;
    for (size_t g = 0; g < labels.size(); ++g) {
      const std::string text = fit(labels[g], static_cast<size_t>(kMostChars));
      longest = std::max(longest, text.size());
      out.svg += fmt::format(
          "<text transform=\"translate({:.1f} {:.1f}) rotate({})\" class=\"label\"><title>{}</title>{}</text>\n",
          centre(g) - 4, kTop + kPlotHeight + 14, kSlant, escape_html(labels[g]), escape_html(text));
    }
    // A longest text of 20 bytes gives 294 + 0.574 * 20 * 7, about 374. The length is in bytes, so
    // non-ASCII text reserves more room than it fills.
    out.height = kTop + kPlotHeight + 24 + rise * static_cast<double>(longest) * kPixelsPerChar;
    return out;
  }
  for (size_t g = 0; g < labels.size(); ++g) {
    const std::vector<std::string>& lines = wrapped[g];
    // Three lines start higher, so the last stays within the chart.
    const double y = kTop + kPlotHeight + (lines.size() > 2 ? 16 : 20);
    std::string text;
    if (lines.size() == 1) {
      text = escape_html(lines.front());
    } else {
      // Each tspan repeats x, or it would start where the line before ended. Three lines sit at
      // 286, 299 and 312 in a chart 320 high.
      for (size_t i = 0; i < lines.size(); ++i) {
        text += fmt::format("<tspan x=\"{:.1f}\" dy=\"{}\">{}</tspan>", centre(g), i == 0 ? 0 : 13, escape_html(lines[i]));
      }
    }
    out.svg += fmt::format(
        "<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"label\" text-anchor=\"middle\"><title>{}</title>{}</text>\n",
        centre(g), y, escape_html(labels[g]), text);
  }
  return out;
}

}  // namespace svg_parts

}  // namespace kestrova::report
