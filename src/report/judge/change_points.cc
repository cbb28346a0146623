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

// Prefix sums of the values of [begin, end), taken about their mean so
// that large counts lose no precision.
class Window {
 public:
  Window(std::span<const double> values, size_t begin, size_t end) {
    double centre = 0;
    for (size_t i = begin; i < end; ++i) centre += values[i];
    centre /= static_cast<double>(end - begin);
    sums_.push_back(0);
    for (size_t i = begin; i < end; ++i) sums_.push_back(sums_.back() + (values[i] - centre));
  }

  size_t size() const { return sums_.size() - 1; }

  // The statistic of the split before the window's value `k`: the means'
  // difference over its standard error with the series' noise `sigma`.
  // Infinite where the halves differ and the series has no noise.
  double t_at(size_t k, double sigma) const {
    const size_t n = size();
    const double left_n = static_cast<double>(k), right_n = static_cast<double>(n - k);
    const double difference = std::abs((sums_[n] - sums_[k]) / right_n - sums_[k] / left_n);
    if (difference == 0) return 0;
    if (sigma == 0) return std::numeric_limits<double>::infinity();
    return difference / (sigma * std::sqrt(1 / left_n + 1 / right_n));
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

struct SplitTest {
  size_t at = 0;
  double p = 1;
};

// The strongest split of [begin, end), the first of equals; none when the
// window is too short for two segments.
std::optional<SplitTest> strongest_split(std::span<const double> values, size_t begin, size_t end, double sigma,
                                         size_t min_segment) {
  if (end - begin < 2 * min_segment) return std::nullopt;
  const Window window(values, begin, end);
  double best = -1;
  size_t at = 0;
  for (size_t k = min_segment; k + min_segment <= window.size(); ++k) {
    const double t = window.t_at(k, sigma);
    if (t > best) best = t, at = begin + k;
  }
  return SplitTest{.at = at, .p = corrected_p(best, window.size(), min_segment)};
}

void segment(std::span<const double> values, size_t begin, size_t end, double sigma, const ChangePointRules& rules,
             std::vector<size_t>& found) {
  auto split = strongest_split(values, begin, end, sigma, rules.min_segment);
  if (!split || !(split->p < rules.alpha)) return;
  segment(values, begin, split->at, sigma, rules, found);
  found.push_back(split->at);
  segment(values, split->at, end, sigma, rules, found);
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

std::vector<ChangePoint> change_points(std::span<const double> values, const ChangePointRules& rules,
                                       const LeastChange& counts) {
  const double sigma = series_noise(values);
  std::vector<size_t> found;
  segment(values, 0, values.size(), sigma, rules, found);
  std::vector<ChangePoint> points;
  for (size_t at : found) points.push_back({.at = at});
  for (;;) {
    // Each point's test over its two neighbouring segments, and whether it
    // counts.
    std::optional<size_t> weakest;
    for (size_t i = 0; i < points.size(); ++i) {
      const size_t begin = i == 0 ? 0 : points[i - 1].at;
      const size_t end = i + 1 == points.size() ? values.size() : points[i + 1].at;
      const Window window(values, begin, end);
      const size_t k = points[i].at - begin;
      points[i].p = corrected_p(window.t_at(k, sigma), window.size(), rules.min_segment);
      const double noise =
          sigma * std::sqrt(1.0 / static_cast<double>(k) + 1.0 / static_cast<double>(end - points[i].at));
      const bool stands = points[i].p < rules.alpha &&
                          counts(segment_of(values, begin, points[i].at), segment_of(values, points[i].at, end), noise);
      if (!stands && (!weakest || points[i].p > points[*weakest].p)) weakest = i;
    }
    if (!weakest) return points;
    points.erase(points.begin() + static_cast<std::ptrdiff_t>(*weakest));
  }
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
