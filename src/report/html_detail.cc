#include "report/html_detail.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "report/detail_charts.h"
#include "report/svg.h"

namespace kestrova::report {
namespace {

// A line per run of every side (the runs `series` names), the median run bold.
std::vector<TimelineLine> run_lines(const ReportModel& model, std::vector<RunTimeline> Side::*series) {
  std::vector<TimelineLine> lines;
  for (size_t s = 0; s < model.sides.size(); ++s) {
    const Side& side = model.sides[s];
    for (const RunTimeline& run : side.*series) {
      lines.push_back({.name = fmt::format("{} {}{}", side.name, run.path, run.median ? " (median run)" : ""),
                       .side = s,
                       .bold = run.median,
                       .points = run.points});
    }
  }
  return lines;
}

std::string memory_timeline(const ReportModel& model) {
  const std::vector<TimelineLine> lines = run_lines(model, &Side::timelines);
  if (lines.empty()) return "";
  // The phases as the last side's median run spent them.
  std::vector<PhaseBand> bands;
  for (const Side& side : model.sides) {
    if (side.timelines.empty()) continue;
    bands.clear();
    for (const PhaseSpan& span : side.median_spans) bands.push_back({span.phase, span.start_s, span.end_s});
  }
  return timeline_chart("Resident memory over the run (each run faint, the median run bold)", side_names(model),
                        lines, bands);
}

// A kind of call as the latency chart names it. The load phase's calls are
// timed twice: from when each was due, and from when it was sent.
std::string latency_label(const std::string& phase, const std::string& kind) {
  if (phase != "load") return kind;
  constexpr std::string_view kUncorrected = "_uncorrected";
  if (kind.ends_with(kUncorrected)) {
    return fmt::format("load {} from send", kind.substr(0, kind.size() - kUncorrected.size()));
  }
  return fmt::format("load {} from due", kind);
}

std::string latency_percentiles(const ReportModel& model) {
  std::vector<LatencyGroup> groups;
  for (const LatencyRow& row : model.latency) {
    groups.push_back({.kind = latency_label(row.phase, row.kind), .values = row.medians});
  }
  if (groups.empty()) return "";
  return latency_chart(
      fmt::format("Call latency per kind of call: {} (median of runs)", fmt::join(model.latency_columns, ", ")),
      side_names(model), model.latency_columns, groups);
}

// The load phase's successful answers second by second, each run faint and
// the median run bold, titled with each side's median achieved rate.
std::string load_rate(const ReportModel& model) {
  std::vector<std::string> achieved;
  for (const Side& side : model.sides) {
    if (side.achieved_rps) achieved.push_back(fmt::format("{} {:.1f}", side.name, *side.achieved_rps));
  }
  if (achieved.empty()) return "";
  const std::vector<TimelineLine> lines = run_lines(model, &Side::load_answers);
  return timeline_chart(fmt::format("Load phase: successful answers per second; achieved calls/s (median of runs): {}",
                                    fmt::join(achieved, ", ")),
                        side_names(model), lines, {}, "answers per second", "seconds since the load phase began");
}

// The values joined, "-" for none; with `range`, the first and the last only.
std::string listed(const std::vector<std::string>& values, bool range = false) {
  if (values.empty()) return "-";
  if (range && values.size() > 1) return values.front() + " to " + values.back();
  return fmt::format("{}", fmt::join(values, "; "));
}

}  // namespace

std::vector<std::string> detail_charts(const ReportModel& model) {
  if (!model.has_detail) return {};
  std::vector<std::string> charts;
  for (std::string chart : {memory_timeline(model), latency_percentiles(model), load_rate(model)}) {
    if (!chart.empty()) charts.push_back(std::move(chart));
  }
  return charts;
}

std::string run_record_table(const ReportModel& model) {
  if (!model.has_detail) return "";
  std::string out =
      "<table class=\"compared\"><tr><th>side</th><th>node binary</th><th>SHA-256</th><th>kestrova</th><th>host</th>"
      "<th>started</th></tr>\n";
  for (const Side& side : model.sides) {
    const RunRecord& record = side.record;
    out += fmt::format(
        "<tr><td>{}</td><td>{}</td><td class=\"digest\">{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n", side.name,
        escape_html(listed(record.node_paths)), escape_html(listed(record.node_sha256s)),
        escape_html(listed(record.versions)), escape_html(listed(record.hosts)),
        escape_html(listed(record.started_at, /*range=*/true)));
  }
  return out + "</table>\n";
}

}  // namespace kestrova::report
