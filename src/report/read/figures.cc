#include "report/read/figures.h"

#include <algorithm>

#include <fmt/format.h>

#include "format/keys.h"
#include "format/phases.h"

namespace kestrova::report {
namespace {

// The heap peak and the allocation count are heaptrack's exact figures (see
// docs/heap.md for the spreads the thresholds come from). The peak's
// threshold is four times the spread (highest less lowest, over the median)
// of the enrich, search and restart peaks over ten same-node runs of the
// reference node, about 1 %; ingest's peak varies more, with how far the
// node's background work has got, and the noise gate takes that in. The
// floors keep a few allocations more or less from ever being a regression.
constexpr double kHeapPeakThreshold = 0.04;
constexpr double kHeapPeakFloorBytes = 64 * 1024;
constexpr double kAllocationsThreshold = 0.0003;
constexpr double kAllocationsFloor = 100;

constexpr FigureInfo latency_figure(std::string_view name, std::string_view title) {
  return {.name = name, .unit = "ms", .title = title, .decimals = format::kLatencyDecimals, .floor = 0.05,
          .detail_only = true};
}

constexpr FigureInfo kMeasured[] = {
    {.name = format::kPeakRss.key, .unit = "MiB", .title = "peak RSS", .decimals = format::kPeakRss.decimals, .floor = 2.0,
     .phase_chart = true},
    {.name = format::kEndRss.key, .unit = "MiB", .title = "end RSS", .decimals = format::kEndRss.decimals, .floor = 2.0},
    {.name = format::kDuration.key, .unit = "s", .title = "duration", .decimals = format::kDuration.decimals, .floor = 0.020,
     .phase_chart = true},
    // Read at the restart's serving probe (see figure_info).
    {.name = format::kTimeToServing, .unit = "ms", .title = "time to serving", .decimals = 0, .floor = 20},
    // From a detail document. The kernel counts CPU time in 10 ms ticks.
    {.name = format::kNodeCpu.key, .unit = "s", .title = "node CPU", .decimals = format::kNodeCpu.decimals,
     .floor = 0.020, .resolution = 0.010, .detail_only = true, .phase_chart = true},
    {.name = format::kHwm.key, .unit = "MiB", .title = "exact peak", .decimals = format::kHwm.decimals, .floor = 2.0,
     .detail_only = true, .phase_chart = true},
    latency_figure("add_episode_p50_ms", "AddEpisode p50"),
    latency_figure("add_episode_p99_ms", "AddEpisode p99"),
    latency_figure("search_p50_ms", "search p50"),
    latency_figure("search_p99_ms", "search p99"),
    // From a detail document of a run under valgrind. The count moves by
    // well under 1 % from run to run where CPU time moves by 5 to 20 %, so a
    // change of 1 % is already the node's; 100 000 instructions is a few
    // hundred microseconds of work.
    {.name = format::kNodeInstructions, .title = "instructions", .floor = 100'000, .threshold = 0.01,
     .detail_only = true, .phase_chart = true, .exact_under_valgrind = true, .measure = "instructions"},
    // From a detail document of a run with --heap.
    {.name = format::kHeapPeak, .unit = kBytesUnit, .title = "heap peak", .floor = kHeapPeakFloorBytes,
     .threshold = kHeapPeakThreshold, .detail_only = true, .phase_chart = true, .exact_under_valgrind = true},
    {.name = format::kHeapAllocations, .title = "allocations", .floor = kAllocationsFloor,
     .threshold = kAllocationsThreshold, .detail_only = true, .phase_chart = true, .exact_under_valgrind = true,
     .measure = "allocations"},
};

constexpr JudgedLatency kJudgedLatencies[] = {
    {format::kAddEpisodeCalls, format::kP50.key, "add_episode_p50_ms"},
    {format::kAddEpisodeCalls, format::kP99.key, "add_episode_p99_ms"},
    {format::kSearchCalls, format::kP50.key, "search_p50_ms"},
    {format::kSearchCalls, format::kP99.key, "search_p99_ms"},
};

}  // namespace

std::span<const FigureInfo> measured_figures() { return kMeasured; }

std::span<const JudgedLatency> judged_latencies() { return kJudgedLatencies; }

FigureInfo figure_info(std::string_view phase, std::string_view name, const PollIntervals& intervals,
                       bool under_valgrind) {
  auto found = std::find_if(std::begin(kMeasured), std::end(kMeasured), [&](const FigureInfo& f) { return f.name == name; });
  if (found == std::end(kMeasured)) return {.name = name};
  FigureInfo info = *found;
  // The enrich wait ends at a count, so its duration steps by the poll; the
  // restart's time to serving steps by the probe.
  if (phase == format::kEnrichPhase && name == format::kDuration.key) info.resolution = intervals.enrich_poll_s;
  if (name == format::kTimeToServing) info.resolution = intervals.serving_probe_ms;
  // One reading just after a phase of a second or less: it says more of when
  // the sampler woke than of the node.
  if (phase == format::kRestartPhase && name == format::kEndRss.key) info.not_judged = "one sample";
  // Valgrind runs the node many times slower and with its own heap.
  if (under_valgrind && !info.exact_under_valgrind && info.not_judged.empty()) info.not_judged = kUnderValgrind;
  return info;
}

bool is_counter(std::string_view name) {
  return std::none_of(std::begin(kMeasured), std::end(kMeasured), [&](const FigureInfo& f) { return f.name == name; });
}

std::string floor_text(const FigureInfo& f) {
  const std::string threshold = f.threshold > 0 ? fmt::format(" (threshold {:g} %)", f.threshold * 100) : "";
  if (f.unit == "s") return fmt::format("{:g} ms{}", f.floor * 1000, threshold);
  return (f.unit.empty() ? fmt::format("{:.0f}", f.floor) : fmt::format("{:g} {}", f.floor, f.unit)) + threshold;
}

std::string floors_text() {
  std::string out;
  for (size_t i = 0; i < std::size(kMeasured); ++i) {
    if (i > 0) out += i + 1 == std::size(kMeasured) ? " and " : ", ";
    out += fmt::format("{} {}", kMeasured[i].title, floor_text(kMeasured[i]));
  }
  return out;
}

}  // namespace kestrova::report
