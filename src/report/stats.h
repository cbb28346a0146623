// The statistics of a comparison: medians and ranges, and the Mann-Whitney
// U test of two sets of runs.
#pragma once

#include <cstddef>
#include <vector>

namespace kestrova::report {

// Median, minimum and maximum of a set of values; all 0 for an empty set.
struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
  size_t n = 0;
};

Spread spread(std::vector<double> values);

// Up to this many values a side the exact distribution is enumerated.
inline constexpr size_t kExactLimit = 12;

// The two-sided p-value of the Mann-Whitney U test of `a` against `b`, with
// mid-ranks for ties: exact (the distribution of the rank sum over every
// split of the pooled ranks) while both sides have at most kExactLimit
// values, else the normal approximation with tie and continuity correction.
// 1 when a side is empty or every value is the same.
double mann_whitney_p(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace kestrova::report
