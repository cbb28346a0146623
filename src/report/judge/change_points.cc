#include "report/judge/change_points.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "report/stats/stats.h"
#include "report/stats/student_t.h"

namespace kestrova::report {
namespace {

// How far a value may stand from the running median, in units of the noise:
// beyond it a value is an outlier, held at the bound.
constexpr double kOutlierBound = 2;
// The least bound of a value's misfit when a change point is placed, in
// units of the noise.
constexpr double kMisfitBound = 3;
// The running median's reach a side: five values, so that two outliers
// among them move it by no more than two ranks.
constexpr size_t kMedianReach = 2;
// Each scale of seeded intervals is this much shorter than the one above.
const double kIntervalDecay = 1 / std::numbers::sqrt2;

// Prefix sums of a series, taken about its mean so that large counts lose
// no precision.
class PrefixSums {
 public:
  explicit PrefixSums(std::span<const double> values) {
    double centre = 0;
    for (double v : values) centre += v;
    centre /= static_cast<double>(values.size());
    sums_.push_back(0);
    for (double v : values) sums_.push_back(sums_.back() + (v - centre));
  }

  // The statistic of the split before value `at` of [begin, end): the
  // means' difference over its standard error with the series' noise
  // `sigma`. Infinite where the halves differ and the series has no noise.
  double t_at(size_t begin, size_t at, size_t end, double sigma) const {
    const double left_n = static_cast<double>(at - begin), right_n = static_cast<double>(end - at);
    const double difference = std::abs((sums_[end] - sums_[at]) / right_n - (sums_[at] - sums_[begin]) / left_n);
    if (difference == 0) return 0;
    if (sigma == 0) return std::numeric_limits<double>::infinity();
    return difference / (sigma * std::sqrt(1 / left_n + 1 / right_n));
  }

  // The square of t_at times sigma squared, with one division: for finding
  // the strongest of many splits.
  double contrast_at(size_t begin, size_t at, size_t end) const {
    const double left_n = static_cast<double>(at - begin), right_n = static_cast<double>(end - at);
    const double left = sums_[at] - sums_[begin], right = sums_[end] - sums_[at];
    const double cross = right * left_n - left * right_n;
    return cross * cross / (left_n * right_n * (left_n + right_n));
  }

 private:
  std::vector<double> sums_;
};

// The p of statistic `t` over a window of `n` values: Student's tail with
// n - 2 degrees of freedom, for the noise is estimated, times the splits
// that leave min_segment values a side.
double corrected_p(double t, size_t n, size_t min_segment) {
  const double splits = static_cast<double>(n - 2 * min_segment + 1);
  return std::min(1.0, splits * student_t_two_sided_p(t, static_cast<double>(n - 2)));
}

// An interval [begin, end) of the series, with its strongest split once tested.
struct Interval {
  size_t begin = 0, end = 0;
  size_t at = 0;
  double p = 1;
};

// Deterministic intervals of every scale: the whole series, then at each
// scale kIntervalDecay as long, spread evenly so that each overlaps the
// next by half or more, down to twice the least segment; the narrowest first,
// as the search wants them.
std::vector<Interval> seeded_intervals(size_t n, size_t min_segment) {
  std::vector<Interval> intervals;
  for (double scale = 1;; scale *= kIntervalDecay) {
    const auto length = static_cast<size_t>(std::ceil(static_cast<double>(n) * scale));
    if (length < 2 * min_segment) break;
    const auto count = static_cast<size_t>(2 * std::ceil(1 / scale) - 1);
    for (size_t j = 0; j < count; ++j) {
      const size_t begin = count == 1 ? 0 : j * (n - length) / (count - 1);
      if (!intervals.empty() && intervals.back().begin == begin && intervals.back().end == begin + length) continue;
      intervals.push_back({.begin = begin, .end = begin + length});
    }
  }
  std::reverse(intervals.begin(), intervals.end());
  return intervals;
}

// The number of scales among `seeds`: the searches a p is corrected for,
// since the intervals of one scale split the series between them.
double scales(const std::vector<Interval>& seeds) {
  size_t count = 0;
  for (size_t i = 0; i < seeds.size(); ++i) {
    const size_t length = seeds[i].end - seeds[i].begin;
    if (i == 0 || length != seeds[i - 1].end - seeds[i - 1].begin) ++count;
  }
  return static_cast<double>(count);
}

// The strongest split of [begin, end) (the first of equals), its p
// corrected for the splits tried and for the `searches` made; 1 where it
// cannot reach `alpha`. A split is tried wherever it leaves a value a side,
// and the interval offers none when the strongest leaves fewer than
// min_segment: a change that near its edge is another interval's to place.
Interval strongest_split(const PrefixSums& sums, size_t begin, size_t end, double sigma, size_t min_segment,
                         double searches, double alpha) {
  Interval interval{.begin = begin, .end = end};
  double strongest = -1;
  for (size_t at = begin + 1; at < end; ++at) {
    const double contrast = sums.contrast_at(begin, at, end);
    if (contrast > strongest) strongest = contrast, interval.at = at;
  }
  if (interval.at < begin + min_segment || interval.at + min_segment > end) return interval;
  const double best = sums.t_at(begin, interval.at, end, sigma);
  // Student's tail is never thinner than the normal's: most intervals are
  // done with here, without the incomplete beta function.
  if (std::erfc(best / std::numbers::sqrt2) >= alpha) return interval;
  interval.p = std::min(1.0, searches * corrected_p(best, end - begin, min_segment));
  return interval;
}

// Narrowest over threshold: of the seeded intervals, each cut to
// [begin, end), the narrowest whose strongest split stands cuts the range
// there (the one of least p among equals), and each side is searched again.
// Cutting the intervals to the range keeps a short segment beside a change
// already found within reach, however the seeds fall.
void segment(const std::vector<Interval>& seeds, const PrefixSums& sums, double sigma, size_t begin, size_t end,
             const ChangePointRules& rules, std::vector<size_t>& found) {
  std::optional<Interval> narrowest;
  const double searches = scales(seeds);
  for (const Interval& seed : seeds) {
    const size_t from = std::max(seed.begin, begin), to = std::min(seed.end, end);
    if (to < from + 2 * rules.min_segment) continue;
    const size_t length = to - from, least = narrowest ? narrowest->end - narrowest->begin : 0;
    if (narrowest && length > least) continue;
    const Interval tested = strongest_split(sums, from, to, sigma, rules.min_segment, searches, rules.alpha);
    if (!(tested.p < rules.alpha)) continue;
    if (!narrowest || length < least || tested.p < narrowest->p) narrowest = tested;
  }
  if (!narrowest) return;
  const size_t at = narrowest->at;
  segment(seeds, sums, sigma, begin, at, rules, found);
  found.push_back(at);
  segment(seeds, sums, sigma, at, end, rules, found);
}

Segment segment_of(std::span<const double> values, size_t begin, size_t end) {
  Segment s{.begin = begin, .end = end};
  std::vector<double> part(values.begin() + static_cast<std::ptrdiff_t>(begin),
                           values.begin() + static_cast<std::ptrdiff_t>(end));
  for (double v : part) s.mean += v;
  s.mean /= static_cast<double>(part.size());
  s.median = spread(std::move(part)).median;
  return s;
}

// Whether the segment's values lie on its own side of `midway` (between its
// median and the neighbour's) by at least `least` more than they do not: a
// level that its own values carry, not one that a few outliers make.
bool carried(std::span<const double> values, const Segment& s, double midway, size_t least) {
  const bool above = s.median > midway;
  size_t beyond = 0;
  for (size_t i = s.begin; i < s.end; ++i) beyond += (above ? values[i] > midway : values[i] < midway) ? 1 : 0;
  const size_t n = s.end - s.begin;
  return beyond >= n - beyond + least;
}

// A series as the search sees it: its values, its noise and its values
// with outliers held, summed.
struct Series {
  std::span<const double> values;
  double sigma = 0;
  PrefixSums limited;
};

// The bounds of point i's two segments: [begin, end).
std::pair<size_t, size_t> around(const std::vector<ChangePoint>& points, size_t i, size_t n) {
  return {i == 0 ? 0 : points[i - 1].at, i + 1 == points.size() ? n : points[i + 1].at};
}

// While some change point's p over its two segments reaches alpha, or its
// segments fail `counts` or are not carried by their own values, the one of
// largest p among them goes and its segments merge.
void prune(const Series& series, const ChangePointRules& rules, const LeastChange& counts,
           std::vector<ChangePoint>& points) {
  for (;;) {
    std::optional<size_t> weakest;
    for (size_t i = 0; i < points.size(); ++i) {
      const auto [begin, end] = around(points, i, series.values.size());
      const size_t at = points[i].at;
      points[i].p =
          corrected_p(series.limited.t_at(begin, at, end, series.sigma), end - begin, rules.min_segment);
      const double noise =
          series.sigma * std::sqrt(1.0 / static_cast<double>(at - begin) + 1.0 / static_cast<double>(end - at));
      const Segment before = segment_of(series.values, begin, at), after = segment_of(series.values, at, end);
      const double midway = (before.median + after.median) / 2;
      const bool stands = points[i].p < rules.alpha && before.median != after.median &&
                          carried(series.values, before, midway, rules.min_segment) &&
                          carried(series.values, after, midway, rules.min_segment) && counts(before, after, noise);
      if (!stands && (!weakest || points[i].p > points[*weakest].p)) weakest = i;
    }
    if (!weakest) return;
    points.erase(points.begin() + static_cast<std::ptrdiff_t>(*weakest));
  }
}

// Each change point moved to where its two segments' medians fit the values
// best, each value's misfit counted up to the change itself (or three noise,
// if more, so that the noise about a small change keeps its say): a value
// beyond both levels, as an outlier beside a step is, has no say in where
// the step falls. The nearest of equally good places is kept.
void place(const Series& series, size_t min_segment, std::vector<ChangePoint>& points) {
  for (size_t i = 0; i < points.size(); ++i) {
    const auto [begin, end] = around(points, i, series.values.size());
    const double before = segment_of(series.values, begin, points[i].at).median;
    const double after = segment_of(series.values, points[i].at, end).median;
    const auto misfit = [&](double value, double level) {
      return std::min(std::abs(value - level), std::max(std::abs(after - before), kMisfitBound * series.sigma));
    };
    // The cost of a split at `at`, less that of one at begin + min_segment,
    // grows by each value's preference for `before` over `after`.
    double cost = 0, best_cost = 0;
    size_t best = begin + min_segment;
    for (size_t at = begin + min_segment; at + min_segment <= end; ++at) {
      if (at > begin + min_segment) {
        const double v = series.values[at - 1];
        cost += misfit(v, before) - misfit(v, after);
      }
      const auto distance = [&](size_t a) { return a > points[i].at ? a - points[i].at : points[i].at - a; };
      if (cost < best_cost || (cost == best_cost && distance(at) < distance(best))) best_cost = cost, best = at;
    }
    points[i].at = best;
  }
}

}  // namespace

double series_noise(std::span<const double> values) {
  std::vector<double> steps;
  for (size_t i = 1; i < values.size(); ++i) steps.push_back(std::abs(values[i] - values[i - 1]));
  if (steps.empty()) return 0;
  // The median absolute difference estimates sigma * sqrt(2) * 0.6745 for
  // normal noise, whatever steps the series takes.
  const double robust = spread(steps).median / (std::numbers::sqrt2 * 0.6744897501960817);
  if (robust > 0) return robust;
  // Mostly equal values: the differences' root mean square, over sqrt(2).
  double squares = 0;
  for (double d : steps) squares += d * d;
  return std::sqrt(squares / static_cast<double>(steps.size()) / 2);
}

std::vector<double> limit_outliers(std::span<const double> values, double sigma) {
  std::vector<double> limited;
  for (size_t i = 0; i < values.size(); ++i) {
    // Five values about i, moved inward at the ends.
    const size_t width = std::min(values.size(), 2 * kMedianReach + 1);
    const size_t begin = std::min(i < kMedianReach ? 0 : i - kMedianReach, values.size() - width);
    const size_t end = begin + width;
    const double centre = spread({values.begin() + static_cast<std::ptrdiff_t>(begin),
                                  values.begin() + static_cast<std::ptrdiff_t>(end)})
                              .median;
    limited.push_back(std::clamp(values[i], centre - kOutlierBound * sigma, centre + kOutlierBound * sigma));
  }
  return limited;
}

std::vector<ChangePoint> change_points(std::span<const double> values, const ChangePointRules& rules,
                                       const LeastChange& counts) {
  if (values.size() < 2 * rules.min_segment) return {};
  const double sigma = series_noise(values);
  const Series series{.values = values, .sigma = sigma, .limited = PrefixSums(limit_outliers(values, sigma))};
  std::vector<size_t> found;
  segment(seeded_intervals(values.size(), rules.min_segment), series.limited, sigma, 0, values.size(), rules, found);
  std::vector<ChangePoint> points;
  for (size_t at : found) points.push_back({.at = at});
  prune(series, rules, counts, points);
  place(series, rules.min_segment, points);
  prune(series, rules, counts, points);
  return points;
}

std::vector<Segment> segments_of(std::span<const double> values, const std::vector<ChangePoint>& points) {
  std::vector<Segment> segments;
  size_t begin = 0;
  for (const ChangePoint& point : points) {
    segments.push_back(segment_of(values, begin, point.at));
    begin = point.at;
  }
  if (begin < values.size()) segments.push_back(segment_of(values, begin, values.size()));
  return segments;
}

}  // namespace kestrova::report
