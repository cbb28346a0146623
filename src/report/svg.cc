/*
 * Builds charts as strings of SVG markup. bar_chart and line_chart find the largest value, get a
 * rounded axis from nice_axis, and append the opening tag with title and axis, the labels, the
 * data and the legend before closing the tag. Positions come from y_of and shared layout
 * constants, so the parts of a chart line up only when they use the same Axis. Names are shortened
 * with fit or wrap first and escaped with escape_html afterwards, since a cut made after escaping
 * could split an entity.
 */
#include "report/svg.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "report/svg_parts.h"

namespace kestrova::report {
namespace svg_parts {

// Starts over after the last colour, so any index is valid, but two series may then share a
// colour.
std::string_view colour(size_t i) { return kColours[i % std::size(kColours)]; }

// SVG's y grows downwards: 0 lands on the bottom line of the plot and axis.top on its upper edge.
// axis.top must not be zero.
double y_of(double value, const Axis& axis) { return kTop + kPlotHeight * (1 - value / axis.top); }

// Leaves the svg element open; the chart functions append the closing tag. The title is used both
// as an attribute and as text, which is why its quotes have to be escaped too.
std::string chart_head(const std::string& title, double height) {
  return fmt::format(
      "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 {0} {1}\" width=\"{0}\" height=\"{1}\" "
      "role=\"img\" aria-label=\"{2}\">\n"
      "<text x=\"{3}\" y=\"22\" class=\"title\">{2}</text>\n",
      kWidth, height, escape_html(title), kLeft);
}

// Expects ticks already placed in pixels. Their labels are inserted without escaping, which suits
// the plain numbers linear_ticks makes. The 4 px added to the text's y moves its baseline down, so
// that the digits sit level with the grid line.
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
  // top is a multiple of step except for rounding error, so the quotient is rounded rather than
  // truncated. The clamp bounds the loop whatever the axis holds.
  const int count = static_cast<int>(std::clamp(std::round(axis.top / axis.step), 1.0, double{kMaxTicks}));
  // Includes both 0 and the top, so there is one value more than count. Multiplying instead of
  // adding step repeatedly keeps rounding errors from building up.
  for (int i = 0; i <= count; ++i) values.push_back(axis.step * i);
  return values;
}

std::vector<Tick> linear_ticks(const Axis& axis) {
  // All labels share the decimals of the step: a step of 0.5 gives ceil(0.301) = 1 and a step of
  // 0.02 gives ceil(1.699) = 2.
  const int decimals = tick_decimals(axis.step);
  std::vector<Tick> ticks;
  for (double tick : tick_values(axis)) ticks.push_back({y_of(tick, axis), fmt::format("{:.{}f}", tick, decimals)});
  return ticks;
}

std::string open_chart(const std::string& title, const std::string& axis_label, const Axis& axis, double height) {
  return chart_head(title, height) + y_axis(axis_label, linear_ticks(axis));
}

// first_colour has to be the offset the chart used for its own shapes, or the swatches will not
// match them.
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

// First tries to wrap the labels within their group's width. If that would cut even one, all of
// them are drawn slanted instead, so a chart never mixes the two styles. The result carries both
// the markup and the chart height it needs.
GroupLabels group_labels(const std::vector<std::string>& labels, double group_width) {
  // At least three characters, however narrow the groups, so fit has room for some text beside the
  // ellipsis.
  const size_t chars = std::max<size_t>(3, static_cast<size_t>(group_width / kPixelsPerChar));
  std::vector<std::vector<std::string>> wrapped;
  bool cut = false;
  for (const std::string& label : labels) {
    wrapped.push_back(wrap(label, chars, 3));
    // An ellipsis at the end of a line means wrap shortened it, unless the label itself ends in
    // one.
    for (const std::string& line : wrapped.back()) cut |= line.ends_with("\u2026") && !label.ends_with("\u2026");
  }
  auto centre = [&](size_t g) { return kLeft + group_width * (static_cast<double>(g) + 0.5); };
  GroupLabels out;
  if (cut) {
    // Slanted, each label runs from under its group down to the right, cut
    // only where the chart's width would cut it.
    constexpr double kSlant = 35, kMostChars = 28;
    // The sine turns a slanted label's length into the depth it takes below the plot: at 35
    // degrees, about 0.57 of its length.
    const double rise = std::sin(kSlant * std::numbers::pi / 180);
    size_t longest = 0;
    for (size_t g = 0; g < labels.size(); ++g) {
      // The title element below keeps the whole label as a tooltip even when the drawn text is
      // cut.
      const std::string text = fit(labels[g], static_cast<size_t>(kMostChars));
      longest = std::max(longest, text.size());
      out.svg += fmt::format(
          "<text transform=\"translate({:.1f} {:.1f}) rotate({})\" class=\"label\"><title>{}</title>{}</text>\n",
          centre(g) - 4, kTop + kPlotHeight + 14, kSlant, escape_html(labels[g]), escape_html(text));
    }
    // Set only for slanted labels; wrapped ones keep the default height of GroupLabels.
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
      for (size_t i = 0; i < lines.size(); ++i) {
        // Each line restates x, because a tspan would otherwise continue where the previous one
        // ended. dy is relative, so every line after the first moves down 13 px.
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

namespace {

using namespace svg_parts;

// How wide `number` is drawn at 12 px, at most: a digit is wider than the
// average character (7.6 px in DejaVu Sans, the widest common sans-serif), a
// point half that.
double number_width(std::string_view number) {
  // "27.477" comes to 5 * 7.7 + 3.9 = 42.4 px. A minus sign counts as a digit.
  double width = 0;
  for (char c : number) width += c == '.' ? 3.9 : 7.7;
  return width;
}

// A lone series (a summary) gets the "new" colour, a pair grey and blue.
size_t first_bar_colour(size_t series) { return series == 1 ? 1 : 0; }

}  // namespace

// Works in one pass, so the ampersands it writes are not escaped again; calling it twice on the
// same text would do that. With both quotes covered, the result also fits inside attribute values.
// Bytes of multi-byte characters pass through unchanged.
std::string escape_html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Counts UTF-8 characters rather than bytes and cuts only where a character begins. The ellipsis
// counts towards max_chars: "abcdef" at 4 becomes "abc…", while "abcd" is returned whole. Expects
// max_chars to be at least 1.
std::string fit(std::string_view text, size_t max_chars) {
  size_t chars = 0, cut = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    // Remembers where the last permitted character starts; the ellipsis takes its place if the
    // text turns out to be longer.
    if (chars + 1 == max_chars) cut = i;
    if (++chars > max_chars) return std::string(text.substr(0, cut)) + "\u2026";
  }
  return std::string(text);
}

// Splits text into pieces and fills lines greedily. At 10 characters "time_to_serving_ms" gives
// the pieces "time_", "to_" and "serving_ms", and so the lines "time_to_" and "serving_ms".
std::vector<std::string> wrap(std::string_view text, size_t max_chars, size_t max_lines) {
  // The pieces a line may break between, each with whether a space led it.
  std::vector<std::pair<std::string, bool>> pieces;
  for (size_t at = 0; at < text.size();) {
    // Without a further space, find returns npos, which min turns into the end of the text.
    // Repeated spaces give empty words, which add no piece.
    const size_t space = std::min(text.find(' ', at), text.size());
    std::string_view word = text.substr(at, space - at);
    for (bool first = true; !word.empty(); first = false) {
      size_t end = word.size();
      // Only a word too long for a line is broken, after its first underscore; the loop then looks
      // at what remains. Without an underscore it stays whole and is cut at the end.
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
    // Once max_lines is reached, the rest is joined to the last line even if it does not fit, so
    // the final fit marks the loss with an ellipsis.
    if (!lines.empty() && (fit(joined, max_chars) == joined || lines.size() == max_lines)) {
      lines.back() = joined;
    } else {
      lines.push_back(piece);
    }
  }
  for (std::string& line : lines) line = fit(line, max_chars);
  // Empty text still gives one line, so group_labels can call front() on the result.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

// Picks a step of 1, 2, 5 or 10 times a power of ten that covers max in about five steps, and a
// top that is a multiple of it. For max = 7, raw is 1.4 and the step 2, so ceil(3.5) = 4 steps
// give a top of 8.
Axis nice_axis(double max) {
  // Written as a negation so that NaN is caught along with zero and negative values; log10 has no
  // usable result for any of them.
  if (!(max > 0) || !std::isfinite(max)) return {};
  const double raw = max / 5;
  const double power = std::pow(10, std::floor(std::log10(raw)));
  double step = power;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * power;
    if (step >= raw) break;
  }
  // The ceiling of max / step is at most 5 by construction, short of rounding.
  return {step, std::min(std::ceil(max / step - 1e-9), double{kMaxTicks}) * step};
}

// Bars are matched to series by position, so a group must not have more bars than there are
// series. Bars show medians, but the axis is scaled to the largest maximum so that the whiskers
// fit as well.
std::string bar_chart(const std::string& title, const std::string& axis_label, int decimals,
                      const std::vector<std::string>& series, const std::vector<BarGroup>& groups) {
  double max = 0;
  for (const BarGroup& g : groups) {
    for (const Spread& s : g.bars) max = std::max(max, s.max);
  }
  const double group_width = kPlotWidth / static_cast<double>(std::max<size_t>(groups.size(), 1));
  // The bars of a group share 70% of its width and the rest separates it from the next group. The
  // 48 px limit keeps a chart with few groups from having very broad bars.
  const double bar_width = std::min(48.0, group_width * 0.7 / static_cast<double>(std::max<size_t>(series.size(), 1)));
  // Values that would run into their neighbours' (two that merely touch
  // read as one number, "27.47727.379") go every other one a line higher,
  // and the axis leaves room for it.
  double value_width = 0;
  for (const BarGroup& g : groups) {
    for (const Spread& s : g.bars) {
      value_width = std::max(value_width, number_width(fmt::format("{:.{}f}", s.median, decimals)));
    }
  }
  constexpr double kValueGap = 4;  // what two values side by side need between them to read as two
  const bool staggered = series.size() > 1 && value_width + kValueGap > bar_width;
  constexpr double kValueLine = 15;  // a 12 px value's box is 14 px high
  // Enlarging max by this ratio leaves the tallest whisker at least two value lines, 30 px, below
  // the top of the plot.
  const Axis axis = nice_axis(staggered ? max * kPlotHeight / (kPlotHeight - 2 * kValueLine) : max);
  std::vector<std::string> names;
  for (const BarGroup& group : groups) names.push_back(group.label);
  // Laid out before the chart is opened, because the svg tag needs the height the labels call for.
  const GroupLabels labels = group_labels(names, group_width);
  std::string out = open_chart(title, axis_label, axis, labels.height) + labels.svg;
  for (size_t g = 0; g < groups.size(); ++g) {
    const BarGroup& group = groups[g];
    const double centre = kLeft + group_width * (static_cast<double>(g) + 0.5);
    // Centres the slots of all series, so a series keeps its place in a group where it has no bar.
    const double first = centre - bar_width * static_cast<double>(series.size()) / 2;
    // Just above its whisker; raised, a line above its neighbours' too,
    // whose whiskers may end higher.
    auto above_whisker = [&](size_t b) { return y_of(group.bars[b].max, axis) - 5; };
    for (size_t b = 0; b < group.bars.size(); ++b) {
      const Spread& s = group.bars[b];
      const double x = first + bar_width * static_cast<double>(b);
      const double mid = x + bar_width / 2;
      double value_y = above_whisker(b);
      if (staggered && b % 2 == 1) {
        // A smaller y is higher up, so min finds the highest of the bar's own whisker and its
        // neighbours'. Only odd bars are raised; the even ones stay just above their whiskers.
        value_y = std::min(value_y, above_whisker(b - 1));
        if (b + 1 < group.bars.size()) value_y = std::min(value_y, above_whisker(b + 1));
        value_y -= kValueLine;
      }
      // A set without values draws no bar, which keeps it distinct from a measured 0.
      if (s.n > 0) {
        out += fmt::format(
            "<g><title>{0} {1}: median {2:.{3}f}, min {4:.{3}f}, max {5:.{3}f}, {6} runs</title>"
            "<rect x=\"{7:.1f}\" y=\"{8:.1f}\" width=\"{9:.1f}\" height=\"{10:.1f}\" fill=\"{11}\"/>"
            "<line x1=\"{12:.1f}\" x2=\"{12:.1f}\" y1=\"{13:.1f}\" y2=\"{14:.1f}\" class=\"whisker\"/>"
            "<line x1=\"{15:.1f}\" x2=\"{16:.1f}\" y1=\"{13:.1f}\" y2=\"{13:.1f}\" class=\"whisker\"/>"
            "<line x1=\"{15:.1f}\" x2=\"{16:.1f}\" y1=\"{14:.1f}\" y2=\"{14:.1f}\" class=\"whisker\"/>"
            "<text x=\"{12:.1f}\" y=\"{17:.1f}\" class=\"value\" text-anchor=\"middle\">{2:.{3}f}</text></g>\n",
            escape_html(group.label), escape_html(series[b]), s.median, decimals, s.min, s.max, s.n, x + 2,
            y_of(s.median, axis), bar_width - 4, kTop + kPlotHeight - y_of(s.median, axis),
            colour(b + first_bar_colour(series.size())), mid, y_of(s.min, axis), y_of(s.max, axis), mid - 6, mid + 6,
            value_y);
      }
      // marks may be shorter than bars, and an empty string means no mark.
      if (b < group.marks.size() && !group.marks[b].empty()) {
        // Above the value label, or on the axis when no run passed.
        const double y = s.n > 0 ? value_y - 15 : kTop + kPlotHeight - 6;
        out += fmt::format(
            "<g class=\"mark\"><title>{0} {1}: {2}</title><text x=\"{3:.1f}\" y=\"{4:.1f}\" "
            "text-anchor=\"middle\">\u2715</text></g>\n",
            escape_html(group.label), escape_html(series[b]), escape_html(group.marks[b]), mid, y);
      }
    }
  }
  return out + legend(series, first_bar_colour(series.size())) + "</svg>\n";
}

// Draws each line over the shared positions in x.labels; values beyond the last label are ignored.
// A value may be missing, in which case it gets no point.
std::string line_chart(const std::string& title, const std::string& axis_label, int decimals, const XAxis& x,
                       const std::vector<Line>& lines) {
  double max = 0;
  for (const Line& line : lines) {
    for (const auto& v : line.values) {
      if (v) max = std::max(max, *v);
    }
  }
  const Axis axis = nice_axis(max);
  std::string out = open_chart(title, axis_label, axis);
  const size_t count = x.labels.size();
  auto x_of = [&](size_t i) {
    // A single position goes in the middle, which also avoids dividing by count - 1 = 0. Otherwise
    // the points keep 20 px clear of both edges.
    return count <= 1 ? kLeft + kPlotWidth / 2
                      : kLeft + 20 + (kPlotWidth - 40) * static_cast<double>(i) / static_cast<double>(count - 1);
  };
  // Thin out labels so they never overlap, and cut each to its share.
  constexpr size_t kLabelWidth = 70;
  // Rounds up the number of labels per free slot. Were the plot 700 px wide, 30 labels would give
  // (2100 + 699) / 700 = 3, so every third is drawn.
  const size_t every = std::max<size_t>(1, (count * kLabelWidth + static_cast<size_t>(kPlotWidth) - 1) /
                                               static_cast<size_t>(kPlotWidth));
  const size_t label_chars = static_cast<size_t>(kLabelWidth / kPixelsPerChar);
  for (size_t i = 0; i < count; i += every) {
    out += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"label\" text-anchor=\"middle\">{}</text>\n", x_of(i),
                       kTop + kPlotHeight + 20, escape_html(fit(x.labels[i], label_chars)));
    if (i < x.sublabels.size()) {
      out += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"sublabel\" text-anchor=\"middle\">{}</text>\n",
                         x_of(i), kTop + kPlotHeight + 36, escape_html(fit(x.sublabels[i], label_chars)));
    }
  }
  std::vector<std::string> names;
  for (size_t l = 0; l < lines.size(); ++l) {
    names.push_back(lines[l].name);
    // Starts at the second colour, matching the offset of 1 passed to legend below.
    const std::string_view c = colour(l + 1);
    std::string path;
    for (size_t i = 0; i < lines[l].values.size() && i < count; ++i) {
      if (!lines[l].values[i]) continue;
      // The first value present opens the path with M. A missing one is skipped, so its neighbours
      // are joined by a straight line across the gap.
      path += fmt::format("{}{:.1f},{:.1f} ", path.empty() ? "M" : "L", x_of(i), y_of(*lines[l].values[i], axis));
    }
    if (!path.empty()) out += fmt::format("<path d=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"2\"/>\n", path, c);
    // A second pass puts the circles on top of the line. They also make a lone value visible,
    // since a path with a single point draws nothing.
    for (size_t i = 0; i < lines[l].values.size() && i < count; ++i) {
      if (!lines[l].values[i]) continue;
      out += fmt::format(
          "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"4\" fill=\"{}\"><title>{} {}: {:.{}f}</title></circle>\n", x_of(i),
          y_of(*lines[l].values[i], axis), c, escape_html(lines[l].name), escape_html(i < x.tooltips.size() ? x.tooltips[i] : x.labels[i]),
          *lines[l].values[i], decimals);
    }
  }
  return out + legend(names, 1) + "</svg>\n";
}

}  // namespace kestrova::report
