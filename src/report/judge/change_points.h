// Change points of one figure's series over commits: binary segmentation,
// each split tested by the difference of the two sides' means over its
// standard error, the noise estimated once for the series from successive
// differences, the p-value Student's tail multiplied by the splits tried
// (Bonferroni); a change is kept only where the figure's least change says
// it counts. Deterministic: the same values give the same change points.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace kestrova::report {

struct ChangePointRules {
  double alpha = 0.001;    // significance level of each split's test
  size_t min_segment = 3;  // the fewest commits a segment holds
};

// The commits [begin, end) of a series between two change points.
struct Segment {
  size_t begin = 0, end = 0;
  double mean = 0, median = 0;
};

struct ChangePoint {
  size_t at = 0;  // the first value of the new segment
  double p = 1;   // of the t-test at `at` over its two segments, Bonferroni-corrected
};

// Whether the change from `before` to `after` is one to report: the
// figure's least change. `noise` is the standard error of the difference of
// their means.
using LeastChange = std::function<bool(const Segment& before, const Segment& after, double noise)>;

// The series' noise: a standard deviation estimated from the median
// absolute difference of successive values, so that steps do not swell it
// (the differences' root mean square where most are 0); 0 for a constant
// series.
double series_noise(std::span<const double> values);

// The change points of `values` (oldest first), in order. A candidate split
// is the one whose statistic is largest among those leaving min_segment
// values a side; it stands when p < alpha, and the halves are tested in
// turn. Then, while some change point's two segments fail `counts` or its
// p (recomputed over just those two) reaches alpha, the one with the
// largest p among them goes and its segments merge. None for fewer than
// twice min_segment values.
std::vector<ChangePoint> change_points(std::span<const double> values, const ChangePointRules& rules,
                                       const LeastChange& counts);

// The segments `points` cut `values` into, oldest first.
std::vector<Segment> segments_of(std::span<const double> values, const std::vector<ChangePoint>& points);

}  // namespace kestrova::report
