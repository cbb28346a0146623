// The pieces every chart of the report is drawn with: round axes, labels
// that fit, one frame, one palette, one legend. Shared by the chart files
// only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::report {

// An axis from 0 to `top` in `step`s that covers `max` with round numbers
// (1, 2 or 5 times a power of ten), at most kMaxTicks steps whatever `max`.
inline constexpr int kMaxTicks = 10;
struct Axis {
  double step = 1;
  double top = 1;
};
Axis nice_axis(double max);

// `text` on at most `max_lines` lines of at most `max_chars` characters,
// broken at spaces, or after an underscore within a word too long for a
// line; what still does not fit is cut as `fit` cuts it.
std::vector<std::string> wrap(std::string_view text, size_t max_chars, size_t max_lines);

namespace svg_parts {

inline constexpr double kWidth = 680, kHeight = 320;
inline constexpr double kLeft = 70, kRight = 130, kTop = 40, kBottom = 50;
inline constexpr double kPlotWidth = kWidth - kLeft - kRight, kPlotHeight = kHeight - kTop - kBottom;
// Colour-blind-safe pairs and sets (Okabe-Ito).
inline constexpr std::string_view kColours[] = {"#999999", "#0072B2", "#E69F00", "#009E73", "#CC79A7", "#D55E00"};

// What fits beside a legend swatch, and under a point per 7 px.
inline constexpr size_t kLegendChars = 14;
inline constexpr double kPixelsPerChar = 7;

std::string_view colour(size_t i);

// The height of `value` on a linear axis.
double y_of(double value, const Axis& axis);

// The opening <svg>, `height` pixels high, and the title.
std::string chart_head(const std::string& title, double height = kHeight);

// A grid line and label per tick, the axis label and the base line.
struct Tick {
  double y;
  std::string label;
};
std::string y_axis(const std::string& axis_label, const std::vector<Tick>& ticks);

// The values a linear axis marks: a multiple of its step from 0 to its top,
// kMaxTicks steps at most.
std::vector<double> tick_values(const Axis& axis);

// A tick per step of `axis`, from 0 to its top.
std::vector<Tick> linear_ticks(const Axis& axis);

// The head and a linear y axis from 0 to `axis.top`.
std::string open_chart(const std::string& title, const std::string& axis_label, const Axis& axis,
                       double height = kHeight);

// The labels under a chart's groups, `group_width` pixels each from kLeft,
// the whole label of each on hover: wrapped to the group's width on up to
// three lines or, when one would still be cut, all slanted down to the
// right; and the height of a chart that holds them.
struct GroupLabels {
  std::string svg;
  double height = kHeight;
};
GroupLabels group_labels(const std::vector<std::string>& labels, double group_width);

// Series i is drawn in colour i + `first_colour`.
std::string legend(const std::vector<std::string>& names, size_t first_colour);

}  // namespace svg_parts
}  // namespace kestrova::report
