#include "report/html_detail.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "report/compare.h"
#include "report/detail_charts.h"
#include "report/svg.h"
#include "util/results_format.h"

namespace kestrova::report {
namespace {

namespace format = results_format;

// The sides that hold runs, with their names: "base" and "new", or "runs".
std::vector<std::pair<std::string, const std::vector<RunFile>*>> sides_of(const std::vector<RunFile>& base,
                                                                         const std::vector<RunFile>& next) {
  if (base.empty()) return {{"runs", &next}};
  return {{"base", &base}, {"new", &next}};
}

bool any_detail(const std::vector<RunFile>& base, const std::vector<RunFile>& next) {
  auto has = [](const RunFile& run) { return run.detail.has_value(); };
  return std::any_of(base.begin(), base.end(), has) || std::any_of(next.begin(), next.end(), has);
}

double highest_mb(const RunDetail& detail) {
  double high = 0;
  for (const auto& [t, mb] : detail.timeline) high = std::max(high, mb);
  return high;
}

// The run whose memory peak is the side's median, if any run has a timeline.
const RunFile* median_run(const std::vector<RunFile>& runs) {
  std::vector<const RunFile*> timed;
  for (const RunFile& run : runs) {
    if (run.detail && !run.detail->timeline.empty()) timed.push_back(&run);
  }
  if (timed.empty()) return nullptr;
  std::sort(timed.begin(), timed.end(),
            [](const RunFile* a, const RunFile* b) { return highest_mb(*a->detail) < highest_mb(*b->detail); });
  return timed[(timed.size() - 1) / 2];
}

std::string memory_timeline(const std::vector<RunFile>& base, const std::vector<RunFile>& next) {
  const auto sides = sides_of(base, next);
  std::vector<std::string> names;
  std::vector<TimelineLine> lines;
  std::vector<PhaseBand> bands;
  for (size_t s = 0; s < sides.size(); ++s) {
    const auto& [side, runs] = sides[s];
    names.push_back(side);
    const RunFile* median = median_run(*runs);
    for (const RunFile& run : *runs) {
      if (!run.detail || run.detail->timeline.empty()) continue;
      lines.push_back({.name = fmt::format("{} {}{}", side, run.path, &run == median ? " (median run)" : ""),
                       .side = s,
                       .bold = &run == median,
                       .points = run.detail->timeline});
    }
    // The phases as the last side's median run spent them.
    if (median != nullptr) {
      bands.clear();
      for (const PhaseSpan& span : median->detail->spans) bands.push_back({span.phase, span.start_s, span.end_s});
    }
  }
  if (lines.empty()) return "";
  return timeline_chart("Resident memory over the run (each run faint, the median run bold)", names, lines, bands);
}

// The latency at `key` ("p99_ms") of the calls of `kind` in `phase` of a
// run whose phase passed, if its detail document has it.
std::optional<double> latency_of(const RunFile& run, const std::string& phase, const std::string& kind,
                                 const std::string& key) {
  auto record = run.phases.find(phase);
  if (!run.detail || record == run.phases.end() || record->second.failed) return std::nullopt;
  auto calls = run.detail->latency.find(phase);
  if (calls == run.detail->latency.end()) return std::nullopt;
  auto stats = calls->second.find(kind);
  if (stats == calls->second.end()) return std::nullopt;
  auto value = stats->second.find(key);
  if (value == stats->second.end()) return std::nullopt;
  return value->second;
}

std::string latency_percentiles(const std::vector<RunFile>& base, const std::vector<RunFile>& next) {
  std::vector<std::string> keys, labels;
  for (const format::Percentile& p : format::kPercentiles) {
    keys.emplace_back(p.key);
    labels.push_back(fmt::format("p{:g}", p.p));
  }
  keys.emplace_back(format::kMaxMs);
  labels.emplace_back("max");

  const auto sides = sides_of(base, next);
  std::vector<LatencyGroup> groups;
  for (const std::string& phase : phase_order({&base, &next})) {
    std::set<std::string> kinds;
    for (const auto& [side, runs] : sides) {
      for (const RunFile& run : *runs) {
        if (!run.detail) continue;
        if (auto calls = run.detail->latency.find(phase); calls != run.detail->latency.end()) {
          for (const auto& [kind, percentiles] : calls->second) kinds.insert(kind);
        }
      }
    }
    for (const std::string& kind : kinds) {
      LatencyGroup group{.kind = kind};
      for (const auto& [side, runs] : sides) {
        std::vector<std::optional<double>> medians;
        for (const std::string& key : keys) {
          std::vector<double> values;
          for (const RunFile& run : *runs) {
            if (auto value = latency_of(run, phase, kind, key)) values.push_back(*value);
          }
          const Spread s = spread(values);
          medians.push_back(s.n > 0 ? std::optional<double>(s.median) : std::nullopt);
        }
        group.values.push_back(std::move(medians));
      }
      groups.push_back(std::move(group));
    }
  }
  if (groups.empty()) return "";
  std::vector<std::string> names;
  for (const auto& [side, runs] : sides) names.push_back(side);
  return latency_chart(
      fmt::format("Call latency per kind of call: {} (median of runs)", fmt::join(labels, ", ")), names, labels,
      groups);
}

// Every value a side's runs give for `field`, "-" for none; with `range`,
// the first and the last only.
template <typename Field>
std::string distinct(const std::vector<RunFile>& runs, Field field, bool range = false) {
  std::set<std::string> values;
  for (const RunFile& run : runs) {
    if (!run.detail) continue;
    if (std::string value = field(*run.detail); !value.empty()) values.insert(value);
  }
  if (values.empty()) return "-";
  if (range && values.size() > 1) return *values.begin() + " to " + *values.rbegin();
  return fmt::format("{}", fmt::join(values, "; "));
}

}  // namespace

std::vector<std::string> detail_charts(const std::vector<RunFile>& base, const std::vector<RunFile>& next) {
  if (!any_detail(base, next)) return {};
  std::vector<std::string> charts;
  for (std::string chart : {memory_timeline(base, next), latency_percentiles(base, next)}) {
    if (!chart.empty()) charts.push_back(std::move(chart));
  }
  return charts;
}

std::string run_record_table(const std::vector<RunFile>& base, const std::vector<RunFile>& next) {
  if (!any_detail(base, next)) return "";
  std::string out =
      "<table class=\"compared\"><tr><th>side</th><th>node binary</th><th>SHA-256</th><th>kestrova</th><th>host</th>"
      "<th>started</th></tr>\n";
  for (const auto& [side, runs] : sides_of(base, next)) {
    out += fmt::format(
        "<tr><td>{}</td><td>{}</td><td class=\"digest\">{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n", side,
        escape_html(distinct(*runs, [](const RunDetail& d) { return d.node_path; })),
        escape_html(distinct(*runs, [](const RunDetail& d) { return d.node_sha256; })),
        escape_html(distinct(*runs, [](const RunDetail& d) { return d.version; })),
        escape_html(distinct(*runs, [](const RunDetail& d) { return d.host; })),
        escape_html(distinct(*runs, [](const RunDetail& d) { return d.started_at; }, true)));
  }
  return out + "</table>\n";
}

}  // namespace kestrova::report
