// Charts as inline SVG text: bars with min-max whiskers and line charts,
// with axes, units and a legend, readable without any script.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report/stats/stats.h"

namespace kestrova::report {

struct BarGroup {
  std::string label;                 // under the group, e.g. the phase
  std::vector<Spread> bars{};        // one per series; n == 0 draws no bar
  std::vector<std::string> marks{};  // one per series: a warning over the bar ("2/5 failed"), or empty
};

// Bars of each group's medians side by side, one colour per series, a
// whisker from min to max on each.
std::string bar_chart(const std::string& title, const std::string& axis_label, int decimals,
                      const std::vector<std::string>& series, const std::vector<BarGroup>& groups);

struct Line {
  std::string name;
  std::vector<std::optional<double>> values{};  // one per x label; none leaves a gap
};

// The x axis of a line chart: a label and a second line under it (which side
// a commit is on, say) for each point, and each point's hover text.
struct XAxis {
  std::vector<std::string> labels, sublabels, tooltips;
};

// One line per series over the x labels (in order), with a dot per value.
std::string line_chart(const std::string& title, const std::string& axis_label, int decimals, const XAxis& x,
                       const std::vector<Line>& lines);

}  // namespace kestrova::report
