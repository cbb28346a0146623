// One timed phase's result, as the report prints it, with what the detail
// document adds.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "profile/callgrind_file.h"
#include "profile/heap_sites.h"
#include "util/latency.h"

namespace kestrova {

// What only the load phase measures.
struct LoadDetail {
  uint64_t rate_rps = 0;
  double achieved_rps = 0;
  // The share of each kind of call in the plan, in percent, and the calls
  // of each kind sent.
  std::vector<std::pair<std::string_view, uint64_t>> mix_pct{};
  std::vector<std::pair<std::string_view, uint64_t>> sent{};
  LatencyHistogram send_lag{};  // how late the sender was for each call
  std::vector<uint64_t> answered_per_second{};  // successful answers, second by second
};

// With --heap: what the node allocated in a phase.
struct AllocationCounts {
  uint64_t allocations = 0;
  uint64_t allocated_bytes = 0;
  uint64_t temporary = 0;  // allocations freed at once
  std::vector<HeapSite> sites;  // those that allocated most often, most first
};

// With --heap: the most heap the node had in use at any moment of a phase,
// the largest allocation sites at that moment, and its allocations; the
// counts are left out, with the reason in `missing`, when not made.
struct HeapPeak {
  uint64_t bytes = 0;
  std::vector<HeapSite> sites;  // largest first
  std::optional<AllocationCounts> counts;
};

// The figures only the detail document holds.
struct PhaseDetail {
  // The node's CPU seconds in the phase, and its exact peak resident memory;
  // either is left out, with the reason in `missing`, when it cannot be
  // measured (it is never estimated).
  std::optional<double> node_cpu_s{};
  std::optional<double> hwm_mb{};
  std::vector<std::pair<std::string_view, std::string>> missing{};  // figure, why
  // Each kind of call the phase made, under its name.
  std::vector<std::pair<std::string_view, CallStats>> calls{};
  // With --instructions: what the node executed in the phase, in all and by
  // function; left out, with the reason in `missing`, when not counted.
  std::optional<Profile> instructions{};
  // With --heap: left out, with the reason in `missing`, when not measured.
  std::optional<HeapPeak> heap{};
  std::chrono::steady_clock::time_point started{};
  std::chrono::steady_clock::time_point ended{};
  std::optional<LoadDetail> load{};
  // Counters only the detail document holds, under their keys: the
  // restart's committed episodes once the relaunched node serves, and its
  // time to serving read by probes finer than the results file's.
  std::vector<std::pair<std::string_view, int64_t>> counts{};
};

// Records why `figure` is left out of the phase: one reason per figure, the
// last one given.
inline void set_missing(PhaseDetail& detail, std::string_view figure, std::string why) {
  std::erase_if(detail.missing, [&](const auto& entry) { return entry.first == figure; });
  detail.missing.emplace_back(figure, std::move(why));
}

// Why `figure` is left out of the phase, or "".
inline std::string missing_reason(const PhaseDetail& detail, std::string_view figure) {
  for (const auto& [name, why] : detail.missing) {
    if (name == figure) return why;
  }
  return "";
}

struct Phase {
  std::string_view name;  // one of format::kPhaseOrder
  // Phase-specific counters in report order; keys are fixed texts.
  std::vector<std::pair<std::string_view, int64_t>> extras{};
  double peak_rss_mb = 0;
  double end_rss_mb = 0;
  double duration_s = 0;
  bool failed = false;
  PhaseDetail detail{};
};

}  // namespace kestrova
