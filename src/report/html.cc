#include "report/html.h"

#include <algorithm>
#include <ctime>
#include <map>

#include <fmt/format.h>

#include "report/svg.h"
#include "report/tables.h"

namespace kestrova::report {
namespace {

constexpr std::string_view kStyle = R"(
body { font-family: system-ui, sans-serif; margin: 2rem auto; max-width: 60rem; color: #222; }
h1 { margin-bottom: .2rem; }
.headline { font-size: 1.15rem; padding: .5rem .8rem; border-radius: 4px; display: inline-block; }
.headline.ok { background: #e3f4e8; color: #11632c; }
.headline.bad { background: #fbe2e2; color: #8a1111; }
table { border-collapse: collapse; margin: 1rem 0; font-variant-numeric: tabular-nums; }
th, td { padding: .25rem .7rem; border-bottom: 1px solid #ddd; text-align: right; }
th:nth-child(-n+2), td:nth-child(-n+2) { text-align: left; }
td.regressed { background: #fbe2e2; color: #8a1111; font-weight: bold; }
td.improved { background: #e3f4e8; color: #11632c; }
td.changed, td.too-few { color: #7a5a00; }
svg.chart { display: block; margin: 1rem 0; }
svg .title { font-size: 15px; font-weight: bold; }
svg .tick, svg .label, svg .legend, svg .value { font-size: 12px; fill: #333; }
svg .axis { font-size: 13px; fill: #333; }
svg .grid { stroke: #e4e4e4; }
svg .axisline { stroke: #888; }
svg .whisker { stroke: #222; stroke-width: 1.5; }
.note { color: #555; }
)";

std::string verdict_class(Verdict verdict) {
  switch (verdict) {
    case Verdict::kRegressed: return "regressed";
    case Verdict::kImproved: return "improved";
    case Verdict::kChanged: return "changed";
    case Verdict::kTooFewRuns: return "too-few";
    case Verdict::kSame: return "same";
  }
  return "same";
}

std::string comparison_rows(const Comparison& comparison) {
  std::string out =
      "<table><tr><th>phase</th><th>figure</th><th>base median</th><th>new median</th><th>change</th><th>p</th>"
      "<th>verdict</th></tr>\n";
  for (const CompareRow& row : comparison.rows) {
    const RowCells cells = cells_of(row);
    out += fmt::format(
        "<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td class=\"{}\">{}</td></tr>\n",
        escape_html(row.phase), escape_html(figure_with_unit(row.figure)), cells.base, cells.next, cells.change, cells.p,
        verdict_class(row.verdict), escape_html(verdict_text(row.verdict)));
  }
  return out + "</table>\n";
}

std::string summary_rows(const std::vector<RunFile>& runs) {
  std::string out =
      "<table><tr><th>phase</th><th>figure</th><th>median</th><th>min</th><th>max</th><th>runs</th><th>failed</th>"
      "</tr>\n";
  for (const SummaryRow& row : summarize(runs)) {
    auto cell = [&](double v) { return row.spread.n == 0 ? std::string("-") : format_value(row.figure, v); };
    out += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                       escape_html(row.phase), escape_html(figure_with_unit(row.figure)), cell(row.spread.median),
                       cell(row.spread.min), cell(row.spread.max), row.spread.n, row.runs.failed);
  }
  return out + "</table>\n";
}

std::string phase_bars(const std::vector<RunFile>& base, const std::vector<RunFile>& next, const std::string& figure,
                       const std::string& title, const std::string& axis_label) {
  std::vector<BarGroup> groups;
  for (const std::string& phase : phase_order({&base, &next})) {
    BarGroup group{.label = phase};
    if (!base.empty()) group.bars.push_back(spread(values_of(base, phase, figure)));
    group.bars.push_back(spread(values_of(next, phase, figure)));
    groups.push_back(std::move(group));
  }
  std::vector<std::string> series = base.empty() ? std::vector<std::string>{"runs"} : std::vector<std::string>{"base", "new"};
  return bar_chart(title, axis_label, figure_info(figure).decimals, series, groups);
}

std::string day_of(int64_t timestamp) {
  std::time_t t = static_cast<std::time_t>(timestamp);
  std::tm tm{};
  if (::gmtime_r(&t, &tm) == nullptr) return "?";
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// One line chart per figure over the commits, oldest first; nothing when the
// runs are of one commit.
std::vector<std::string> history_charts(const std::vector<RunFile>& base, const std::vector<RunFile>& next) {
  std::map<std::string, std::vector<RunFile>> by_commit;
  std::map<std::string, int64_t> first_seen;
  for (const auto* set : {&base, &next}) {
    for (const RunFile& run : *set) {
      by_commit[run.commit].push_back(run);
      auto [it, inserted] = first_seen.emplace(run.commit, run.timestamp);
      if (!inserted) it->second = std::min(it->second, run.timestamp);
    }
  }
  if (by_commit.size() < 2) return {};
  std::vector<std::string> commits;
  for (const auto& [commit, runs] : by_commit) commits.push_back(commit);
  std::stable_sort(commits.begin(), commits.end(),
                   [&](const std::string& a, const std::string& b) { return first_seen[a] < first_seen[b]; });
  std::vector<std::string> labels, tooltips;
  for (const std::string& commit : commits) {
    labels.push_back(commit.substr(0, 7));
    tooltips.push_back(fmt::format("{} ({}, {} runs)", commit, day_of(first_seen[commit]), by_commit[commit].size()));
  }
  struct Figure {
    std::string name, title, axis;
  };
  const Figure figures[] = {
      {"peak_rss_mb", "Peak RSS by commit", "peak RSS (MiB)"},
      {"end_rss_mb", "RSS at phase end by commit", "end RSS (MiB)"},
      {"duration_s", "Phase duration by commit", "duration (s)"},
      {"time_to_serving_ms", "Time to serving after a restart, by commit", "time to serving (ms)"},
  };
  std::vector<std::string> charts;
  for (const Figure& figure : figures) {
    std::vector<Line> lines;
    for (const std::string& phase : phase_order({&base, &next})) {
      Line line{.name = phase};
      bool any = false;
      for (const std::string& commit : commits) {
        Spread s = spread(values_of(by_commit[commit], phase, figure.name));
        line.values.push_back(s.n > 0 ? std::optional<double>(s.median) : std::nullopt);
        any |= s.n > 0;
      }
      if (any) lines.push_back(std::move(line));
    }
    if (lines.empty()) continue;
    charts.push_back(line_chart(figure.title, figure.axis, figure_info(figure.name).decimals, labels, tooltips, lines));
  }
  return charts;
}

}  // namespace

std::string html_report(const std::vector<RunFile>& base, const std::vector<RunFile>& next,
                        const Comparison* comparison, const Rules& rules) {
  std::string headline, table;
  if (comparison != nullptr) {
    const bool regressed = !comparison->regressions.empty();
    headline = fmt::format("<p class=\"headline {}\">{}</p>\n", regressed ? "bad" : "ok",
                           regressed ? fmt::format("Regression: {}", escape_html(comparison->regressions.front()))
                                     : std::string("No regression"));
    for (size_t i = 1; i < comparison->regressions.size(); ++i) {
      headline += fmt::format("<p class=\"headline bad\">Regression: {}</p>\n", escape_html(comparison->regressions[i]));
    }
    headline += fmt::format(
        "<p class=\"note\">{} base runs against {} new runs. A figure regresses when a two-sided Mann-Whitney U test "
        "gives p &lt; {} and its median grew by more than {} % (and by at least 2 MiB, 20 ms). Smaller is "
        "better.{}</p>\n",
        base.size(), next.size(), rules.alpha, rules.threshold * 100,
        comparison->too_few_runs ? " Too few runs: 4 a side are needed for a verdict." : "");
    table = comparison_rows(*comparison);
  } else {
    headline = fmt::format("<p class=\"note\">Summary of {} runs.</p>\n", next.size());
    table = summary_rows(next);
  }
  std::vector<std::string> charts = {
      phase_bars(base, next, "peak_rss_mb", "Peak RSS per phase (median, min-max whiskers)", "peak RSS (MiB)"),
      phase_bars(base, next, "duration_s", "Duration per phase (median, min-max whiskers)", "duration (s)"),
  };
  std::vector<std::string> history = history_charts(base, next);

  std::string page = fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>kestrova report</title>\n<style>{}</style>\n</head>\n<body data-charts=\"{}\">\n"
      "<h1>kestrova report</h1>\n{}{}<h2>Per phase</h2>\n",
      kStyle, charts.size() + history.size(), headline, table);
  for (const std::string& chart : charts) page += chart;
  if (!history.empty()) {
    page += "<h2>History</h2>\n<p class=\"note\">Median per commit, oldest first; hover a point for the commit.</p>\n";
    for (const std::string& chart : history) page += chart;
  }
  return page + "</body>\n</html>\n";
}

}  // namespace kestrova::report
