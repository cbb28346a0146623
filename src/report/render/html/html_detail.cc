#include "report/render/html/html_detail.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "format/keys.h"
#include "format/phases.h"
#include "report/render/html/detail_charts.h"
#include "report/render/html/escape.h"
#include "util/quote.h"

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
  if (phase != format::kLoadPhase) return kind;
  if (kind.ends_with(format::kUncorrected)) {
    return fmt::format("load {} from send", kind.substr(0, kind.size() - format::kUncorrected.size()));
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

// Each hash short, the whole on hover.
std::string short_hashes(const std::vector<std::string>& hashes) {
  std::vector<std::string> shown;
  for (const std::string& hash : hashes) {
    const std::string_view start = short_hash(hash);
    shown.push_back(start == hash ? escape_html(hash)
                                  : fmt::format("<abbr title=\"{}\">{}</abbr>", escape_html(hash), escape_html(start)));
  }
  return fmt::format("{}", fmt::join(shown, ", "));
}

// "0.40–2.10": the one-minute load average at the start over a side's runs.
std::string load_range(const Spread& load) {
  if (load.min == load.max) return fmt::format("{:.2f}", load.min);
  return fmt::format("{:.2f}\u2013{:.2f}", load.min, load.max);
}

// The one host that every run naming one names; nullptr when they differ.
const HostRuns* shared_host(const ReportModel& model) {
  const HostRuns* shared = nullptr;
  for (const Side& side : model.sides) {
    const std::vector<HostRuns>& hosts = side.record.hosts;
    if (hosts.size() > 1 || (shared != nullptr && !hosts.empty() && hosts.front().host != shared->host)) return nullptr;
    if (!hosts.empty()) shared = &hosts.front();
  }
  return shared;
}

// A side's host, or each of its hosts with the runs made there.
std::string side_hosts(const std::vector<HostRuns>& hosts) {
  if (hosts.size() == 1) return escape_html(hosts.front().host);
  std::string out = "<ul>";
  for (const HostRuns& host : hosts) {
    const std::string runs = fmt::format("{}", fmt::join(host.runs, ", "));
    out += fmt::format("<li>{}: {}</li>", escape_html(host.host), escape_html(runs));
  }
  return out + "</ul>";
}

// The host said once when every run names the same, else per side (and per
// run where a side's runs differ); then each side's load at the start.
std::string hosts_list(const ReportModel& model) {
  std::vector<std::string> items;
  if (const HostRuns* shared = shared_host(model)) {
    items.push_back("Host of every run: " + escape_html(shared->host));
  } else {
    for (const Side& side : model.sides) {
      if (side.record.hosts.empty()) continue;
      items.push_back(fmt::format("Host of {}: {}", escape_html(side.name), side_hosts(side.record.hosts)));
    }
  }
  std::vector<std::string> loads;
  for (const Side& side : model.sides) {
    if (side.record.load.n == 0) continue;
    // A summary's one side goes unnamed.
    loads.push_back(model.sides.size() == 1 ? load_range(side.record.load)
                                            : escape_html(side.name) + " " + load_range(side.record.load));
  }
  if (!loads.empty()) items.push_back(fmt::format("Load at start: {}", fmt::join(loads, ", ")));
  if (items.empty()) return "";
  std::string out = "<ul class=\"hosts\">";
  for (const std::string& item : items) out += "<li>" + item + "</li>";
  return out + "</ul>\n";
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
      "<table class=\"compared\"><tr><th>side</th><th>node binary, SHA\u2011256</th><th>kestrova</th><th>started</th>"
      "</tr>\n";
  for (const Side& side : model.sides) {
    const SideRecord& record = side.record;
    const std::string hashes = record.node_sha256s.empty()
                                   ? ""
                                   : "<br><span class=\"digest\">" + short_hashes(record.node_sha256s) + "</span>";
    out += fmt::format("<tr><td>{}</td><td>{}{}</td><td>{}</td><td>{}</td></tr>\n", side.name,
                       escape_html(listed(record.node_paths)), hashes, escape_html(listed(record.versions)),
                       escape_html(listed(record.started_at, /*range=*/true)));
  }
  return out + "</table>\n" + hosts_list(model);
}

}  // namespace kestrova::report
