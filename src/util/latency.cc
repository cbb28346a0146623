/*
 * Counts latencies in buckets whose width grows with the value, and reads percentiles back by
 * walking the counts up to a rank. Because the bucket bounds are fixed, two histograms merge by
 * adding counts index by index.
 */
#include "util/latency.h"

#include <algorithm>
#include <cmath>

namespace kestrova {
namespace {

// Each bucket spans a factor of 1.02 from 1 µs up; its middle (on the log
// scale) is within 1 % of anything in it.
constexpr double kGrowth = 1.02;
constexpr double kFirstNs = 1000;

// Bucket 0 takes everything below 1000 ns, and 1000 itself opens bucket 1. For 1500 ns the
// logarithms give 20.47, so bucket 21, whose middle is about 1501 ns.
size_t bucket_of(int64_t ns) {
  if (ns < kFirstNs) return 0;
  return static_cast<size_t>(std::log(static_cast<double>(ns) / kFirstNs) / std::log(kGrowth)) + 1;
}

double middle_ns(size_t bucket) {
  if (bucket == 0) return kFirstNs / 2;
  return kFirstNs * std::pow(kGrowth, static_cast<double>(bucket - 1) + 0.5);
}

}  // namespace

void LatencyHistogram::record(std::chrono::nanoseconds latency) {
  const int64_t ns = std::max<int64_t>(latency.count(), 0);
  const size_t bucket = bucket_of(ns);
  if (bucket >= buckets_.size()) buckets_.resize(bucket + 1);
  ++buckets_[bucket];
  // The first latency must replace the initial 0, which would otherwise win every comparison;
  // hence the count goes up only afterwards.
  min_ns_ = count_ == 0 ? ns : std::min(min_ns_, ns);
  max_ns_ = std::max(max_ns_, ns);
  ++count_;
}

void LatencyHistogram::merge(const LatencyHistogram& other) {
  if (other.count_ == 0) return;
  if (other.buckets_.size() > buckets_.size()) buckets_.resize(other.buckets_.size());
  for (size_t i = 0; i < other.buckets_.size(); ++i) buckets_[i] += other.buckets_[i];
  min_ns_ = count_ == 0 ? other.min_ns_ : std::min(min_ns_, other.min_ns_);
  max_ns_ = std::max(max_ns_, other.max_ns_);
  count_ += other.count_;
}

double LatencyHistogram::percentile_ms(double p) const {
  if (count_ == 0) return 0;
  // Five latencies at p = 50 give 2.5, so rank 3. The clamp keeps the rank within the count, so
  // the walk below stops inside the buckets.
  const auto rank = std::clamp<uint64_t>(static_cast<uint64_t>(std::ceil(p / 100 * static_cast<double>(count_))),
                                         1, count_);
  uint64_t seen = 0;
  size_t bucket = 0;
  while (seen + buckets_[bucket] < rank) seen += buckets_[bucket++];
  // The exact extremes bound what a bucket's middle would overshoot.
  const double ns = std::clamp(middle_ns(bucket), static_cast<double>(min_ns_), static_cast<double>(max_ns_));
  return ns / 1e6;
}

double LatencyHistogram::max_ms() const { return static_cast<double>(max_ns_) / 1e6; }

CallStats merged(const CallStats& a, const CallStats& b) {
  CallStats total = a;
  total.latency.merge(b.latency);
  total.calls += b.calls;
  total.failures += b.failures;
  total.retries += b.retries;
  return total;
}

}  // namespace kestrova
