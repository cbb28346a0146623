// Charts of what detail documents hold: memory over each run's time, with
// its phases shaded, and call latency percentiles on a log scale.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::report {

// One run's memory readings, in the colour of its side.
struct TimelineLine {
  std::string name;  // for the hover text: "new run-3.detail.json"
  size_t side = 0;   // index into the chart's sides
  bool bold = false;  // the side's median run; the others are drawn faint
  std::vector<std::pair<double, double>> points;  // seconds since the start, MiB (or the chart's unit)
};

struct PhaseBand {
  std::string phase;
  double start_s = 0;
  double end_s = 0;
};

// Points are (seconds, value): memory in MiB unless `y_label` says otherwise.
std::string timeline_chart(const std::string& title, const std::vector<std::string>& sides,
                           const std::vector<TimelineLine>& lines, const std::vector<PhaseBand>& bands,
                           const std::string& y_label = "resident memory (MiB)",
                           const std::string& x_label = "seconds since the run began");

// One kind of call: for each side, its value at each percentile (none
// where the side has no such calls).
struct LatencyGroup {
  std::string kind;
  std::vector<std::vector<std::optional<double>>> values{};
};

// The groups side by side, each side's percentiles joined by a line, on a
// log scale of whole decades.
std::string latency_chart(const std::string& title, const std::vector<std::string>& sides,
                          const std::vector<std::string>& percentiles, const std::vector<LatencyGroup>& groups);

}  // namespace kestrova::report
