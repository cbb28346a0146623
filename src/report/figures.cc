#include "report/figures.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/results_format.h"

namespace kestrova::report {
namespace {

namespace format = results_format;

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
};

constexpr JudgedLatency kJudgedLatencies[] = {
    {format::kAddEpisodeCalls, "p50_ms", "add_episode_p50_ms"},
    {format::kAddEpisodeCalls, "p99_ms", "add_episode_p99_ms"},
    {format::kSearchCalls, "p50_ms", "search_p50_ms"},
    {format::kSearchCalls, "p99_ms", "search_p99_ms"},
};

}  // namespace

std::span<const FigureInfo> measured_figures() { return kMeasured; }

std::span<const JudgedLatency> judged_latencies() { return kJudgedLatencies; }

FigureInfo figure_info(std::string_view phase, std::string_view name, const PollIntervals& intervals) {
  auto found = std::find_if(std::begin(kMeasured), std::end(kMeasured), [&](const FigureInfo& f) { return f.name == name; });
  if (found == std::end(kMeasured)) return {.name = name};
  FigureInfo info = *found;
  // The enrich wait ends at a count, so its duration steps by the poll; the
  // restart's time to serving steps by the probe.
  if (phase == "enrich" && name == format::kDuration.key) info.resolution = intervals.enrich_poll_s;
  if (name == format::kTimeToServing) info.resolution = intervals.serving_probe_ms;
  // One reading just after a phase of a second or less: it says more of when
  // the sampler woke than of the node.
  if (phase == "restart" && name == format::kEndRss.key) info.not_judged = "one sample";
  return info;
}

bool is_counter(std::string_view name) {
  return std::none_of(std::begin(kMeasured), std::end(kMeasured), [&](const FigureInfo& f) { return f.name == name; });
}

std::string floors_text() {
  std::string out;
  for (size_t i = 0; i < std::size(kMeasured); ++i) {
    if (i > 0) out += i + 1 == std::size(kMeasured) ? " and " : ", ";
    const FigureInfo& f = kMeasured[i];
    out += f.unit == "s" ? fmt::format("{} {:g} ms", f.title, f.floor * 1000)
                         : fmt::format("{} {:g} {}", f.title, f.floor, f.unit);
  }
  return out;
}

}  // namespace kestrova::report
