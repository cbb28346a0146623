#include "report/render/html/svg.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "report/render/html/escape.h"
#include "report/render/html/svg_parts.h"
#include "util/utf8.h"

namespace kestrova::report {

namespace {

using namespace svg_parts;

// How wide `number` is drawn at 12 px, at most: a digit is wider than the
// average character (7.6 px in DejaVu Sans, the widest common sans-serif), a
// point half that.
double number_width(std::string_view number) {
  double width = 0;
  for (char c : number) width += c == '.' ? 3.9 : 7.7;
  return width;
}

// A lone series (a summary) gets the "new" colour, a pair grey and blue.
size_t first_bar_colour(size_t series) { return series == 1 ? 1 : 0; }

}  // namespace

std::string bar_chart(const std::string& title, const std::string& axis_label, int decimals,
                      const std::vector<std::string>& series, const std::vector<BarGroup>& groups) {
  double max = 0;
  for (const BarGroup& g : groups) {
    for (const Spread& s : g.bars) max = std::max(max, s.max);
  }
  const double group_width = kPlotWidth / static_cast<double>(std::max<size_t>(groups.size(), 1));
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
  const Axis axis = nice_axis(staggered ? max * kPlotHeight / (kPlotHeight - 2 * kValueLine) : max);
  std::vector<std::string> names;
  for (const BarGroup& group : groups) names.push_back(group.label);
  const GroupLabels labels = group_labels(names, group_width);
  std::string out = open_chart(title, axis_label, axis, labels.height) + labels.svg;
  for (size_t g = 0; g < groups.size(); ++g) {
    const BarGroup& group = groups[g];
    const double centre = kLeft + group_width * (static_cast<double>(g) + 0.5);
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
        value_y = std::min(value_y, above_whisker(b - 1));
        if (b + 1 < group.bars.size()) value_y = std::min(value_y, above_whisker(b + 1));
        value_y -= kValueLine;
      }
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
    return count <= 1 ? kLeft + kPlotWidth / 2
                      : kLeft + 20 + (kPlotWidth - 40) * static_cast<double>(i) / static_cast<double>(count - 1);
  };
  // Thin out labels so they never overlap, and cut each to its share.
  constexpr size_t kLabelWidth = 70;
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
    const std::string_view c = colour(l + 1);
    std::string path;
    for (size_t i = 0; i < lines[l].values.size() && i < count; ++i) {
      if (!lines[l].values[i]) continue;
      path += fmt::format("{}{:.1f},{:.1f} ", path.empty() ? "M" : "L", x_of(i), y_of(*lines[l].values[i], axis));
    }
    if (!path.empty()) out += fmt::format("<path d=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"2\"/>\n", path, c);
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
