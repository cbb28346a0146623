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

// The standard error of the difference of the two sets' centres, from the
// spread within each: sqrt(var(a) / |a| + var(b) / |b|), with the sample
// variance. 0 when a side has fewer than two values.
double difference_noise(const std::vector<double>& a, const std::vector<double>& b);

// Up to this many values a side the exact distribution is enumerated: a few
// milliseconds at 50 against 50.
inline constexpr size_t kExactLimit = 50;

// The two-sided p-value of the Mann-Whitney U test of `a` against `b`, with
// mid-ranks for ties: exact (the distribution of the rank sum over every
// split of the pooled ranks) while both sides have at most kExactLimit
// values, else the normal approximation with tie and continuity correction.
// 1 when a side is empty or every value is the same.
double mann_whitney_p(const std::vector<double>& a, const std::vector<double>& b);

// The one-sided p-value of Fisher's exact test that `b` fails more often
// than `a`: the chance, with the failures of both spread at random over all
// the runs, that b gets at least the `b_failed` of its `b_runs` it got.
double fisher_more_failures_p(size_t a_failed, size_t a_runs, size_t b_failed, size_t b_runs);

}  // namespace kestrova::report
