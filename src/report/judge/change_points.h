// Change points of one figure's series over commits: narrowest-over-threshold
// search over seeded intervals of every scale, on values whose outliers are
// held within the noise of a running median, each split tested by the
// difference of the two sides' means over its standard error, the noise
// estimated once for the series from successive differences, the p-value
// Student's tail multiplied by the splits tried (Bonferroni); a change is kept
// only where its segments' own values carry it and the figure's least change
// says it counts. Deterministic: the same values give the same change points.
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

// `values` with each held within two `sigma` of the median of the five
// around it (fewer at the ends): one or two commits far out of line weigh no
// more than noise, while a run of three or more keeps its level.
std::vector<double> limit_outliers(std::span<const double> values, double sigma);

// The change points of `values` (oldest first), in order. The values are
// first limited (limit_outliers). Every seeded interval, from the whole
// series down to twice min_segment values, offers its strongest split,
// which stands when its p times the number of scales is below alpha; the
// narrowest standing interval cuts the series and each side is searched
// again with the intervals cut to it. Then, while some change point's p
// (recomputed over just its two segments) reaches alpha, or its segments
// fail `counts`, or a segment's values do not lie beyond the midway of the
// two medians by min_segment more than they lie short of it (so that a
// blip that outliers make is no segment), the one with the largest p among
// them goes and its segments merge. Each that is left is moved to where its
// segments' medians fit the values best, a value's misfit counted up to the
// change, and judged so again. None for fewer than twice min_segment values.
std::vector<ChangePoint> change_points(std::span<const double> values, const ChangePointRules& rules,
                                       const LeastChange& counts);

// The segments `points` cut `values` into, oldest first.
std::vector<Segment> segments_of(std::span<const double> values, const std::vector<ChangePoint>& points);

}  // namespace kestrova::report
