// A figure's trend over commits as inline SVG: each commit's median with
// its run spread, the segments' means, the change points marked, each
// commit named on hover.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kestrova::report {

struct TrendChart {
  std::string title, axis_label;
  int decimals = 0;
  std::vector<std::string> commits{};  // a label per commit on x, oldest first
  struct Point {
    size_t commit = 0;
    double median = 0, min = 0, max = 0;
    std::string hover{};
  };
  std::vector<Point> points{};
  struct Segment {
    size_t first_commit = 0, last_commit = 0;
    double mean = 0;
  };
  std::vector<Segment> segments{};
  struct Change {
    size_t commit = 0;    // the first commit after it
    std::string label{};  // "+2.2 %"
    std::string hover{};
  };
  std::vector<Change> changes{};
};

// The chart, its y axis spanning only the values (a change of 1 % must be
// seen), not from 0.
std::string trend_chart(const TrendChart& chart);

}  // namespace kestrova::report
