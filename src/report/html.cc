/*
 * Builds the whole HTML report as one string, from the runs of a base and a new side and, where
 * there is one, their comparison. html_report first makes the headline and the table, from the
 * comparison or else from a summary of the new runs, then gathers the charts, and assembles the
 * page last because its body tag states how many charts there are. The helpers return finished
 * markup or plain text; plain text from the runs is escaped where it enters markup. An empty base
 * means a single set of runs, which the tables and charts then label "runs".
 */
#include "report/html.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "report/html_detail.h"
#include "report/settings.h"
#include "report/svg.h"
#include "report/tables.h"

namespace kestrova::report {
namespace {

// The class names here must match those that headline_box, verdict_class and the tables write. The
// sheet enters the page as a format argument, not as part of the format string, so its braces need
// no doubling.
constexpr std::string_view kStyle = R"(
body { font-family: system-ui, sans-serif; margin: 2rem auto; max-width: 60rem; color: #222; }
h1 { margin-bottom: .2rem; }
.headline { font-size: 1.15rem; padding: .5rem .8rem; border-radius: 4px; display: inline-block; }
.headline.ok { background: #e3f4e8; color: #11632c; }
.headline.bad { background: #fbe2e2; color: #8a1111; }
.headline.none { background: #eeeeee; color: #444; }
.headline ul { margin: .3rem 0 0; padding-left: 1.2rem; }
table.compared th, table.compared td { text-align: left; vertical-align: top; }
table.compared td:nth-child(2), table.compared td:nth-child(5) { overflow-wrap: anywhere; }
td:first-child { white-space: nowrap; }
table { border-collapse: collapse; margin: 1rem 0; font-variant-numeric: tabular-nums; }
th, td { padding: .25rem .7rem; border-bottom: 1px solid #ddd; text-align: right; }
th:nth-child(-n+2), td:nth-child(-n+2) { text-align: left; }
td.regressed { background: #fbe2e2; color: #8a1111; font-weight: bold; }
td.improved { background: #e3f4e8; color: #11632c; }
td.changed, td.too-few { color: #7a5a00; }
td.not-judged { color: #777; }
td.digest { font-family: monospace; font-size: .85rem; overflow-wrap: anywhere; text-align: left; }
svg.chart { display: block; margin: 1rem 0; }
svg .title { font-size: 15px; font-weight: bold; }
svg .tick, svg .label, svg .legend, svg .value { font-size: 12px; fill: #333; }
svg .axis { font-size: 13px; fill: #333; }
svg .sublabel { font-size: 11px; fill: #666; }
svg .mark text { font-size: 14px; font-weight: bold; fill: #c0001a; }
svg .grid { stroke: #e4e4e4; }
svg .axisline { stroke: #888; }
svg .whisker { stroke: #222; stroke-width: 1.5; }
.note { color: #555; }
)";

// The class of a verdict's cell. "same" has no rule in kStyle, so such a cell looks like the rest
// of its row. The switch has no default, which lets a compiler warn when a new verdict is left
// out.
std::string verdict_class(Verdict verdict) {
  switch (verdict) {
    case Verdict::kRegressed: return "regressed";
    case Verdict::kImproved: return "improved";
    case Verdict::kChanged: return "changed";
    case Verdict::kTooFewRuns: return "too-few";
    case Verdict::kNotJudged: return "not-judged";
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
    // The verdict appears twice in its cell: as a class taken from the enum, for the colour, and
    // as the words from cells_of.
    out += fmt::format(
        "<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td class=\"{}\">{}</td></tr>\n",
        escape_html(row.phase), escape_html(figure_with_unit(row.figure)), escape_html(cells.base),
        escape_html(cells.next), cells.change, cells.p, verdict_class(row.verdict), escape_html(cells.verdict));
  }
  return out + "</table>\n";
}

std::string summary_rows(const std::vector<RunFile>& runs) {
  std::string out =
      "<table><tr><th>phase</th><th>figure</th><th>median</th><th>min</th><th>max</th><th>runs</th><th>failed</th>"
      "</tr>\n";
  for (const SummaryRow& row : summarize(runs)) {
    // With no passing run the spread holds no values, so the cells show "-" where a 0 would read
    // as a measurement. The runs and failed columns still print their counts.
    auto cell = [&](double v) { return row.spread.n == 0 ? std::string("-") : format_value(row.figure, v); };
    out += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                       escape_html(row.phase), escape_html(figure_with_unit(row.figure)), cell(row.spread.median),
                       cell(row.spread.min), cell(row.spread.max), row.spread.n, row.runs.failed);
  }
  return out + "</table>\n";
}

// A bar's warning when the phase failed in some of the side's runs.
std::string failure_mark(const std::vector<RunFile>& runs, const std::string& phase) {
  // Called without missing_fails, so a run that lacks the phase does not count here, while compare
  // counts it as failed on the new side. The mark can therefore name fewer runs than the failure
  // row does.
  const PhaseRuns counted = phase_runs(runs, phase);
  return counted.failed == 0 ? "" : fmt::format("failed in {} of {} runs", counted.failed, counted.runs);
}

// One group of bars per phase, with a bar and a mark for each side. Bars and marks are pushed
// together so that they stay parallel, also for a phase without values on one side.
std::string phase_bars(const std::vector<RunFile>& base, const std::vector<RunFile>& next, const std::string& figure,
                       const std::string& title, const std::string& axis_label) {
  std::vector<BarGroup> groups;
  for (const std::string& phase : phase_order({&base, &next})) {
    BarGroup group{.label = phase};
    for (const auto* side : {&base, &next}) {
      if (side == &base && base.empty()) continue;
      group.bars.push_back(spread(values_of(*side, phase, figure)));
      group.marks.push_back(failure_mark(*side, phase));
    }
    groups.push_back(std::move(group));
  }
  // The series names must be as many as the bars of a group and in the same order: base is left
  // out of both when it has no runs.
  std::vector<std::string> series = base.empty() ? std::vector<std::string>{"runs"} : std::vector<std::string>{"base", "new"};
  return bar_chart(title, axis_label, figure_info(figure).decimals, series, groups);
}

std::string capitalized(std::string_view text) {
  std::string out(text);
  // toupper is undefined for negative values, hence the cast to unsigned char. An empty text has
  // no first character to change and comes back empty.
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// "peak RSS (MiB)".
std::string axis_label(const FigureInfo& figure) { return fmt::format("{} ({})", figure.title, figure.unit); }

// The day is taken in UTC, so the same runs give the same dates on a machine in any time zone. A
// timestamp that gmtime_r can't convert becomes "?".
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
  // Runs are pooled by commit across both sides: a commit with 5 base and 5 new runs becomes one
  // point, the median of up to 10 values, and is marked "base and new".
  std::map<std::string, std::vector<RunFile>> by_commit;
  std::map<std::string, int64_t> first_seen;
  std::map<std::string, std::set<std::string>> sides;
  for (const auto* set : {&base, &next}) {
    for (const RunFile& run : *set) {
      by_commit[run.commit].push_back(run);
      if (!base.empty()) sides[run.commit].insert(set == &base ? "base" : "new");
      auto [it, inserted] = first_seen.emplace(run.commit, run.timestamp);
      // A commit is placed by its earliest run, so running an old commit again later does not move
      // it along the axis.
      if (!inserted) it->second = std::min(it->second, run.timestamp);
    }
  }
  if (by_commit.size() < 2) return {};
  std::vector<std::string> commits;
  for (const auto& [commit, runs] : by_commit) commits.push_back(commit);
  // The commits come out of the map in name order, and the stable sort keeps that order for equal
  // times, so the page doesn't depend on the order in which runs were given.
  std::stable_sort(commits.begin(), commits.end(),
                   [&](const std::string& a, const std::string& b) { return first_seen[a] < first_seen[b]; });
  XAxis x;
  for (const std::string& commit : commits) {
    // Without a base, sides holds nothing: the lookup adds an empty set, the sublabel is empty,
    // and the tooltip leaves out its last comma. With one, a tooltip ends like "(2023-11-14, 5
    // runs, base)".
    const std::string side = fmt::format("{}", fmt::join(sides[commit], " and "));
    x.labels.push_back(commit.substr(0, 7));
    x.sublabels.push_back(side);
    x.tooltips.push_back(fmt::format("{} ({}, {} runs{}{})", commit, day_of(first_seen[commit]),
                                     by_commit[commit].size(), side.empty() ? "" : ", ", side));
  }
  std::vector<std::string> charts;
  for (const FigureInfo& figure : measured_figures()) {
    std::vector<Line> lines;
    for (const std::string& phase : phase_order({&base, &next})) {
      Line line{.name = phase};
      bool any = false;
      for (const std::string& commit : commits) {
        Spread s = spread(values_of(by_commit[commit], phase, std::string(figure.name)));
        // A commit where the phase has no value still takes a place, since the values are matched
        // to the labels by position. Skipping it would shift the later points to the wrong
        // commits.
        line.values.push_back(s.n > 0 ? std::optional<double>(s.median) : std::nullopt);
        any |= s.n > 0;
      }
      // A phase without a value at any commit gets no line, and a figure without lines gets no
      // chart.
      if (any) lines.push_back(std::move(line));
    }
    if (lines.empty()) continue;
    charts.push_back(line_chart(capitalized(figure.title) + " by commit", axis_label(figure), figure.decimals, x, lines));
  }
  return charts;
}

// One box for the whole verdict: the regressions grouped by phase
// ("ingest: peak RSS +128 %, duration +11 %"), no regression, or no verdict.
std::string headline_box(const Comparison& comparison) {
  // This has to come first: nothing is judged when a side has too few runs, so the regression list
  // is empty and the next test would announce "No regression".
  if (comparison.no_verdict) {
    return fmt::format("<div class=\"headline none\">{}</div>\n", escape_html(capitalized(no_verdict_text(comparison))));
  }
  if (comparison.regressions.empty()) return "<div class=\"headline ok\">No regression</div>\n";
  std::vector<std::pair<std::string, std::vector<std::string>>> by_phase;
  for (const Regression& regression : comparison.regressions) {
    // Only neighbours are grouped, so the regressions of a phase must follow one another. Two for
    // ingest and then one for search give two list items under the heading "3 regressions"; the
    // heading counts regressions, not phases.
    if (by_phase.empty() || by_phase.back().first != regression.phase) by_phase.push_back({regression.phase, {}});
    by_phase.back().second.push_back(regression.change);
  }
  std::string out = fmt::format("<div class=\"headline bad\">{} regression{}<ul>", comparison.regressions.size(),
                                comparison.regressions.size() == 1 ? "" : "s");
  for (const auto& [phase, changes] : by_phase) {
    out += fmt::format("<li>{}: {}</li>", escape_html(phase), escape_html(fmt::format("{}", fmt::join(changes, ", "))));
  }
  return out + "</ul></div>\n";
}

// "c0ffee0, 1234abc and 3 more": a side's commits, oldest first.
std::string commits_of(const std::vector<RunFile>& runs) {
  // Pointers are sorted in place of copies of whole runs; they point into `runs`, which outlives
  // them.
  std::vector<const RunFile*> by_time;
  for (const RunFile& run : runs) by_time.push_back(&run);
  std::stable_sort(by_time.begin(), by_time.end(), [](auto* a, auto* b) { return a->timestamp < b->timestamp; });
  std::vector<std::string> commits;
  for (const RunFile* run : by_time) {
    // The first sight of a commit decides its place, which is its oldest run because the runs are
    // already sorted by time.
    if (std::find(commits.begin(), commits.end(), run->commit) == commits.end()) commits.push_back(run->commit);
  }
  constexpr size_t kShown = 3;
  std::string out;
  for (size_t i = 0; i < commits.size() && i < kShown; ++i) {
    // The result is markup, not text: the commit is escaped here, cut to 12 characters with the
    // full one in the tooltip, and callers must not escape it again. Five commits give three spans
    // and " and 2 more".
    out += fmt::format("{}<span title=\"{}\">{}</span>", i == 0 ? "" : ", ", escape_html(commits[i]),
                       escape_html(fit(commits[i], 12)));
  }
  if (commits.size() > kShown) out += fmt::format(" and {} more", commits.size() - kShown);
  return out;
}

// "2023-11-14" or "2023-11-14 to 2023-11-18".
std::string dates_of(const std::vector<RunFile>& runs) {
  // minmax_element returns the end iterator for an empty range, which must not be read below.
  if (runs.empty()) return "";
  auto [first, last] = std::minmax_element(runs.begin(), runs.end(),
                                           [](const RunFile& a, const RunFile& b) { return a.timestamp < b.timestamp; });
  const std::string from = day_of(first->timestamp), to = day_of(last->timestamp);
  return from == to ? from : from + " to " + to;
}

// "episodes 2000, queries 200, ...", every value a setting takes on the side.
std::string settings_text(const std::vector<RunFile>& runs) {
  // Map and set both sort, so neither the order of the runs nor repeats change the text. Values
  // sort as strings: 200 and 1000 read "1000 and 200".
  std::map<std::string, std::set<std::string>> values;
  for (const RunFile& run : runs) {
    for (const auto& [name, value] : settings_of(run)) values[name].insert(value);
  }
  std::vector<std::string> parts;
  for (const auto& [name, taken] : values) parts.push_back(fmt::format("{} {}", name, fmt::join(taken, " and ")));
  return fmt::format("{}", fmt::join(parts, ", "));
}

// What was compared: each side's commits, dates, runs and settings.
std::string compared_table(const std::vector<RunFile>& base, const std::vector<RunFile>& next) {
  std::string out =
      "<table class=\"compared\"><tr><th>side</th><th>commits</th><th>dates</th><th>runs</th><th>settings</th></tr>\n";
  auto row = [&](std::string_view side, const std::vector<RunFile>& runs) {
    // commits_of gives markup and goes in as it is, while settings_text gives plain text and is
    // escaped here.
    out += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n", side, commits_of(runs),
                       dates_of(runs), runs.size(), escape_html(settings_text(runs)));
  };
  if (!base.empty()) row("base", base);
  row(base.empty() ? "runs" : "new", next);
  return out + "</table>\n";
}

}  // namespace

std::string html_report(const std::vector<RunFile>& base, const std::vector<RunFile>& next,
                        const Comparison* comparison, const Rules& rules) {
  std::string headline, table;
  // A null comparison means that there is nothing to judge: the table then summarizes `next`
  // alone.
  if (comparison != nullptr) {
    headline = headline_box(*comparison);
    // The limits come from `rules` and the constants that judge uses, so `rules` must be the ones
    // the comparison was made with; otherwise the page explains its verdicts with other limits. An
    // alpha and a threshold of 0.05 read as "p < 0.05" and "5 %".
    headline += fmt::format(
        "<p class=\"note\">A figure regresses when a two-sided Mann-Whitney U test gives p &lt; {} and its median "
        "grew by more than {} %, by at least its floor ({}) and by more than one step of the clock it is read "
        "with, and by more than {:g} times its noise (the standard error of the difference, from the spread within "
        "each side). A phase regresses when it fails in every new run but not in every base run, or fails more "
        "often by Fisher's exact test. Smaller is better. {} runs a side are needed for a verdict.</p>\n",
        rules.alpha, rules.threshold * 100, escape_html(floors_text()), kNoiseFactor, kMinRuns);
    table = comparison_rows(*comparison);
  } else {
    headline = fmt::format("<p class=\"note\">Summary of {} runs.</p>\n", next.size());
    table = summary_rows(next);
  }
  std::vector<std::string> charts;
  for (const std::string_view name : {"peak_rss_mb", "duration_s", "node_cpu_s", "hwm_mb"}) {
    const FigureInfo figure = figure_info(name);
    // The figures of detail documents only when some run has them.
    bool measured = !figure.detail_only;
    for (const std::string& phase : phase_order({&base, &next})) {
      // values_of takes only runs where the phase passed, so a detail figure seen just in failed
      // phases doesn't bring up its chart.
      for (const auto* side : {&base, &next}) measured |= !values_of(*side, phase, std::string(name)).empty();
    }
    if (!measured) continue;
    const std::string title = capitalized(figure.title) + " per phase (median, min-max whiskers)";
    charts.push_back(phase_bars(base, next, std::string(name), title, axis_label(figure)));
  }
  for (std::string& chart : detail_charts(base, next)) charts.push_back(std::move(chart));
  // Built before the page although it is shown last, because the chart count in the body tag
  // includes these charts.
  std::vector<std::string> history = history_charts(base, next);

  // The headline and the tables are finished markup by now, so they are inserted without escaping;
  // anything added to this list must already be escaped.
  std::string page = fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>kestrova report</title>\n<style>{}</style>\n</head>\n<body data-charts=\"{}\">\n"
      "<h1>kestrova report</h1>\n{}{}{}{}<h2>Per phase</h2>\n",
      kStyle, charts.size() + history.size(), headline, compared_table(base, next), run_record_table(base, next),
      table);
  for (const std::string& chart : charts) page += chart;
  // Empty when the runs are of one commit; the heading is then left out along with the charts.
  if (!history.empty()) {
    page += fmt::format("<h2>History</h2>\n<p class=\"note\">Median per commit, oldest first{}; hover a point for "
                        "the commit.</p>\n",
                        base.empty() ? "" : ", each marked base or new under its name");
    for (const std::string& chart : history) page += chart;
  }
  return page + "</body>\n</html>\n";
}

}  // namespace kestrova::report
