#include "report/change_points.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "report/stats.h"
#include "report/student_t.h"

namespace kestrova::report {
namespace {

// The t-test of the split at `at` of values [begin, end), with the p-value
// multiplied by the number of splits that leave min_segment values a side.
struct SplitTest {
  size_t at = 0;
  double t = 0;
  double p = 1;
};

// Sums of the values and their squares from `begin`, taken about their
// mean so that large counts lose no precision to the squares.
class Window {
 public:
  Window(std::span<const double> values, size_t begin, size_t end) {
    double centre = 0;
    for (size_t i = begin; i < end; ++i) centre += values[i];
    centre /= static_cast<double>(end - begin);
    sums_.push_back(0);
    squares_.push_back(0);
    for (size_t i = begin; i < end; ++i) {
      const double v = values[i] - centre;
      sums_.push_back(sums_.back() + v);
      squares_.push_back(squares_.back() + v * v);
    }
  }

  size_t size() const { return sums_.size() - 1; }

  // Student's t of the split before the window's value `k`: the means'
  // difference over its standard error from the pooled variance. Infinite
  // where the halves differ and neither varies, 0 where they do not differ.
  double t_at(size_t k) const {
    const size_t n = size();
    const double left_n = static_cast<double>(k), right_n = static_cast<double>(n - k);
    const double left_sum = sums_[k], right_sum = sums_[n] - sums_[k];
    const double left_mean = left_sum / left_n, right_mean = right_sum / right_n;
    const double within = std::max(0.0, squares_[k] - left_sum * left_mean) +
                          std::max(0.0, squares_[n] - squares_[k] - right_sum * right_mean);
    const double difference = std::abs(right_mean - left_mean);
    if (difference == 0) return 0;
    const double pooled = within / static_cast<double>(n - 2);
    if (pooled <= 0) return std::numeric_limits<double>::infinity();
    return difference / std::sqrt(pooled * (1 / left_n + 1 / right_n));
  }

 private:
  std::vector<double> sums_, squares_;
};

double corrected_p(double t, size_t n, size_t min_segment) {
  const double splits = static_cast<double>(n - 2 * min_segment + 1);
  return std::min(1.0, splits * student_t_two_sided_p(t, static_cast<double>(n - 2)));
}

// The strongest split of [begin, end), the first of equals; none when the
// window is too short for two segments.
std::optional<SplitTest> strongest_split(std::span<const double> values, size_t begin, size_t end, size_t min_segment) {
  if (end - begin < 2 * min_segment) return std::nullopt;
  const Window window(values, begin, end);
  SplitTest best{.t = -1};
  for (size_t k = min_segment; k + min_segment <= window.size(); ++k) {
    const double t = window.t_at(k);
    if (t > best.t) best = {.at = begin + k, .t = t};
  }
  best.p = corrected_p(best.t, window.size(), min_segment);
  return best;
}

void segment(std::span<const double> values, size_t begin, size_t end, const ChangePointRules& rules,
             std::vector<size_t>& found) {
  auto split = strongest_split(values, begin, end, rules.min_segment);
  if (!split || !(split->p < rules.alpha)) return;
  segment(values, begin, split->at, rules, found);
  found.push_back(split->at);
  segment(values, split->at, end, rules, found);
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

std::vector<ChangePoint> change_points(std::span<const double> values, const ChangePointRules& rules,
                                       const LeastChange& counts) {
  std::vector<size_t> found;
  segment(values, 0, values.size(), rules, found);
  std::vector<ChangePoint> points;
  for (size_t at : found) points.push_back({.at = at});
  for (;;) {
    // Each point's test over its two neighbouring segments, and whether it counts.
    std::optional<size_t> weakest;
    for (size_t i = 0; i < points.size(); ++i) {
      const size_t begin = i == 0 ? 0 : points[i - 1].at;
      const size_t end = i + 1 == points.size() ? values.size() : points[i + 1].at;
      const Window window(values, begin, end);
      points[i].p = corrected_p(window.t_at(points[i].at - begin), window.size(), rules.min_segment);
      const bool stands = points[i].p < rules.alpha && counts(segment_of(values, begin, points[i].at),
                                                              segment_of(values, points[i].at, end));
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
