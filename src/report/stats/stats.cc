/*
 * Compares two sets of runs by rank, by spread and by failure count. mann_whitney_p pools both
 * sides through rank, then hands the ranks to exact_p or, for larger sets, to normal_p. Both take
 * the first n ranks as those of a, so the order in which rank stores them matters. Nothing is kept
 * between calls, and input too small to judge gives a p-value of 1 or a noise of 0.
 */
#include "report/stats/stats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace kestrova::report {
namespace {

// Twice the mid-rank of every value of the pooled sets, in pooled order:
// whole numbers even where ties share a rank. Also returns the tie term
// sum(t^3 - t) over groups of t equal values.
struct Ranks {
  std::vector<int64_t> doubled;  // a's values first, then b's
  double tie_term = 0;
};

// Sorts values paired with their pooled index, so each rank can be written back to its value's
// place. For a = {1, 2} and b = {2, 3} the doubled ranks are {2, 5, 5, 8} and the tie term is 2^3
// - 2 = 6.
Ranks rank(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<std::pair<double, size_t>> pooled;
  for (size_t i = 0; i < a.size(); ++i) pooled.emplace_back(a[i], i);
  for (size_t i = 0; i < b.size(); ++i) pooled.emplace_back(b[i], a.size() + i);
  std::sort(pooled.begin(), pooled.end());
  Ranks ranks;
  ranks.doubled.resize(pooled.size());
  for (size_t i = 0; i < pooled.size();) {
    size_t j = i;
    while (j < pooled.size() && pooled[j].first == pooled[i].first) ++j;
    // Positions i..j-1 share the mid-rank ((i + 1) + j) / 2.
    for (size_t k = i; k < j; ++k) ranks.doubled[pooled[k].second] = static_cast<int64_t>(i + 1 + j);
    const double t = static_cast<double>(j - i);
    ranks.tie_term += t * t * t - t;
    i = j;
  }
  return ranks;
}

// With doubled ranks {2, 5, 5, 8} and n = 2, the observed sum is 7 and the mean 10. Of the 6
// splits, four (7, 7, 13, 13) lie at least 3 away, so p = 4 / 6.
double exact_p(const Ranks& ranks, size_t n) {
  const size_t total = ranks.doubled.size();
  int64_t max_sum = 0;
  for (int64_t r : ranks.doubled) max_sum += r;
  // ways[k][s]: the splits that give k chosen values a doubled rank sum s.
  std::vector<std::vector<double>> ways(n + 1, std::vector<double>(static_cast<size_t>(max_sum) + 1, 0.0));
  ways[0][0] = 1;
  for (size_t item = 0; item < total; ++item) {
    const int64_t r = ranks.doubled[item];
    // k runs downwards so that ways[k - 1] still holds the counts without this item; upwards, one
    // value could be chosen twice. The counts are doubles because 50 against 50 has about 1e29
    // splits, too many for int64_t.
    for (size_t k = std::min(item + 1, n); k >= 1; --k) {
      for (int64_t s = max_sum; s >= r; --s) ways[k][static_cast<size_t>(s)] += ways[k - 1][static_cast<size_t>(s - r)];
    }
  }
  int64_t observed = 0;
  for (size_t i = 0; i < n; ++i) observed += ranks.doubled[i];
  // Sharing ranks among ties does not change their total, so this mean holds with ties too.
  // Doubling keeps it whole.
  const int64_t mean = static_cast<int64_t>(n * (total + 1));  // twice n(N+1)/2
  const int64_t distance = std::llabs(observed - mean);
  double as_extreme = 0, all = 0;
  for (int64_t s = 0; s <= max_sum; ++s) {
    const double count = ways[n][static_cast<size_t>(s)];
    all += count;
    if (std::llabs(s - mean) >= distance) as_extreme += count;
  }
  return std::min(1.0, as_extreme / all);
}

double normal_p(const Ranks& ranks, size_t n, size_t m) {
  const double big_n = static_cast<double>(n + m);
  double rank_sum = 0;
  for (size_t i = 0; i < n; ++i) rank_sum += static_cast<double>(ranks.doubled[i]) / 2;
  const double u = rank_sum - static_cast<double>(n) * static_cast<double>(n + 1) / 2;
  const double mean = static_cast<double>(n) * static_cast<double>(m) / 2;
  const double variance = static_cast<double>(n) * static_cast<double>(m) / 12 *
                          ((big_n + 1) - ranks.tie_term / (big_n * (big_n - 1)));
  // When all values are equal the tie term is N^3 - N and cancels N + 1, which would leave a
  // division by zero below.
  if (variance <= 0) return 1;
  // The correction of 0.5 stops at zero, so a U within half a step of the mean gives p = 1.
  const double z = std::max(0.0, std::abs(u - mean) - 0.5) / std::sqrt(variance);
  return std::min(1.0, std::erfc(z / std::sqrt(2.0)));
}

// Logarithms keep the factorials from overflowing. k must not exceed n, as n - k is unsigned.
double log_choose(size_t n, size_t k) {
  return std::lgamma(static_cast<double>(n) + 1) - std::lgamma(static_cast<double>(k) + 1) -
         std::lgamma(static_cast<double>(n - k) + 1);
}

}  // namespace

// Takes a copy, since it sorts. An even count averages the middle two: {4, 1, 3, 2} has median
// 2.5.
Spread spread(std::vector<double> values) {
  Spread s;
  s.n = values.size();
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  s.min = values.front();
  s.max = values.back();
  const size_t mid = values.size() / 2;
  s.median = values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
  return s;
}

double difference_noise(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() < 2 || b.size() < 2) return 0;
  auto variance_of_mean = [](const std::vector<double>& values) {
    double mean = 0;
    for (double v : values) mean += v;
    mean /= static_cast<double>(values.size());
    double squares = 0;
    for (double v : values) squares += (v - mean) * (v - mean);
    const double n = static_cast<double>(values.size());
    // Dividing by n - 1 gives the sample variance, and by n again the variance of the mean. {1, 3}
    // gives 2 / 1 / 2 = 1.
    return squares / (n - 1) / n;
  };
  return std::sqrt(variance_of_mean(a) + variance_of_mean(b));
}

double mann_whitney_p(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.empty() || b.empty()) return 1;
  Ranks ranks = rank(a, b);
  if (a.size() <= kExactLimit && b.size() <= kExactLimit) return exact_p(ranks, a.size());
  return normal_p(ranks, a.size(), b.size());
}

double fisher_more_failures_p(size_t a_failed, size_t a_runs, size_t b_failed, size_t b_runs) {
  const size_t runs = a_runs + b_runs, failed = a_failed + b_failed;
  if (b_runs == 0 || failed == 0) return 1;
  // Hypergeometric: b's runs drawn from all of them, the failures marked.
  double p = 0;
  for (size_t k = b_failed; k <= std::min(failed, b_runs); ++k) {
    // a cannot hold more failures than it has runs. Skipping such k also keeps b_runs - k within
    // the runs that passed, as log_choose requires.
    if (failed - k > a_runs) continue;
    // With 0 of 3 failed in a and 2 of 3 in b, only k = 2 counts: 1 * 4 / 20 = 0.2.
    p += std::exp(log_choose(failed, k) + log_choose(runs - failed, b_runs - k) - log_choose(runs, b_runs));
  }
  return std::min(1.0, p);
}

}  // namespace kestrova::report
