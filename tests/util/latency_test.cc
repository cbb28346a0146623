/*
 * Checks that the latency histogram finds percentiles by nearest rank to within one percent, while
 * its maximum and count are exact. Values go in as durations and come out in milliseconds. The
 * last test merges two sets of call statistics, where counters add up and latencies are pooled.
 */
#include "util/latency.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using std::chrono::microseconds;

LatencyHistogram of_microseconds(std::initializer_list<int> latencies) {
  LatencyHistogram h;
  for (int us : latencies) h.record(microseconds(us));
  return h;
}

// Nearest rank: the value at rank ceil(p / 100 * count), worked out by hand.
TEST(LatencyHistogram, PercentilesByNearestRank) {
  struct Case {
    const char* what;
    std::initializer_list<int> us;
    double p;
    double ms;
  };
  // The samples need not be sorted. With ten calls, p90 is rank 9 and p99 is ceil(9.9), rank 10,
  // so one slow call in ten shows at p99 (250 ms) but not at p90 (1 ms).
  const Case cases[] = {
      {"one call is every percentile", {1500}, 50, 1.5},
      {"one call is every percentile", {1500}, 99.9, 1.5},
      {"median of four is the second", {4000, 1000, 3000, 2000}, 50, 2.0},
      {"p90 of ten is the ninth", {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}, 90, 0.9},
      {"p99 of ten is the tenth", {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}, 99, 1.0},
      {"a slow tail", {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 250000}, 99, 250.0},
      {"the tail below p90", {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 250000}, 90, 1.0},
      {"sub-millisecond", {50, 52, 55, 60}, 50, 0.052},
  };
  for (const Case& c : cases) {
    const double got = of_microseconds(c.us).percentile_ms(c.p);
    EXPECT_NEAR(got, c.ms, c.ms * 0.01) << c.what << " (p" << c.p << ")";
  }
}

TEST(LatencyHistogram, EveryLatencyReadsBackWithinOnePercent) {
  // Each step grows by about 19 percent (1000, 1194, ...), sweeping from 1 microsecond to 100
  // seconds.
  for (int64_t ns = 1000; ns < 100'000'000'000; ns = ns * 37 / 31 + 1) {
    LatencyHistogram h;
    h.record(std::chrono::nanoseconds(ns));
    h.record(std::chrono::nanoseconds(1));  // keeps the exact extremes from bounding the reading
    h.record(std::chrono::nanoseconds(ns * 100));
    const double want = static_cast<double>(ns) / 1e6;
    // Of three samples the median is rank ceil(1.5) = 2, which is the one under test.
    EXPECT_NEAR(h.percentile_ms(50), want, want * 0.01) << ns << " ns";
  }
}

TEST(LatencyHistogram, MaxIsExactAndEmptyIsZero) {
  LatencyHistogram h;
  EXPECT_EQ(h.count(), 0u);
  EXPECT_EQ(h.percentile_ms(99), 0);
  EXPECT_EQ(h.max_ms(), 0);
  // The larger value goes in first, so a maximum that merely kept the latest would read 0.777.
  h.record(microseconds(1234));
  h.record(microseconds(777));
  EXPECT_DOUBLE_EQ(h.max_ms(), 1.234);
  EXPECT_EQ(h.count(), 2u);
}

// The pooled samples are 1, 2, 3 and 4 ms, so p50 is rank 2, or 2 ms.
TEST(LatencyHistogram, MergedStatsCountBoth) {
  CallStats a{.latency = of_microseconds({1000, 2000}), .calls = 2, .failures = 1, .retries = 3};
  CallStats b{.latency = of_microseconds({3000, 4000}), .calls = 2, .failures = 0, .retries = 1};
  const CallStats both = merged(a, b);
  EXPECT_EQ(both.calls, 4u);
  EXPECT_EQ(both.failures, 1u);
  EXPECT_EQ(both.retries, 4u);
  EXPECT_EQ(both.latency.count(), 4u);
  EXPECT_NEAR(both.latency.percentile_ms(50), 2.0, 0.02);
  EXPECT_DOUBLE_EQ(both.latency.max_ms(), 4.0);
}

}  // namespace
}  // namespace kestrova
