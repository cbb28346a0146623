/*
 * Renders a ReportModel as one HTML page, either a comparison of base and new with verdicts or a
 * plain summary, depending on whether model.comparison is set. The helpers each return a finished
 * fragment, and html_report joins them in reading order. Charts are built before the page is
 * opened, because their total goes into the body tag. Per-side data sits in parallel vectors, so
 * one side index must mean the same side in model.sides, a phase's runs and a figure's spreads.
 */
#include "report/render/html/html.h"

#include <cctype>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "report/render/html/escape.h"
#include "report/render/html/html_call_graph.h"
#include "report/render/html/html_detail.h"
#include "report/render/html/html_functions.h"
#include "report/render/html/html_heap.h"
#include "report/render/html/page_style.h"
#include "report/render/html/svg.h"
#include "report/words/verdict_rule.h"
#include "report/words/words.h"
#include "util/quote.h"

namespace kestrova::report {
namespace {

// The comparison page's own rules, after the shared ones.
constexpr std::string_view kOwnStyle = R"(
.headline .caveat { margin: .4rem 0 0; font-size: 1rem; font-weight: bold; }
ul.hosts { padding-left: 1.2rem; overflow-wrap: anywhere; }
ul.hosts ul { padding-left: 1.2rem; }
table.compared th, table.compared td { text-align: left; vertical-align: top; }
table.compared td:nth-child(2), table.compared td:nth-child(5) { overflow-wrap: anywhere; }
td:first-child { white-space: nowrap; }
th:nth-child(-n+2), td:nth-child(-n+2) { text-align: left; }
td.regressed { background: #fbe2e2; color: #8a1111; font-weight: bold; }
td.improved { background: #e3f4e8; color: #11632c; }
td.changed, td.too-few { color: #7a5a00; }
td.not-judged { color: #777; }
.digest { font-family: monospace; font-size: .85rem; }
.digest abbr { white-space: nowrap; }
table.functions td:first-child, table.path td:first-child { font-family: monospace; font-size: .85rem;
  white-space: normal; overflow-wrap: anywhere; max-width: 34rem; }
table.heap td.path { font-family: monospace; font-size: .85rem; white-space: normal; overflow-wrap: anywhere;
  max-width: 38rem; text-align: left; line-height: 1.35; }
table.heap td.path div { padding-left: 1.6em; text-indent: -1.6em; }
table.heap td.path .where { color: #777; }
table.heap td { vertical-align: top; }
table.heap th:nth-child(2), table.heap td:nth-child(2) { text-align: right; }
td.grew { color: #8a1111; }
td.shrank { color: #11632c; }
svg .sublabel { font-size: 11px; fill: #666; }
svg .mark text { font-size: 14px; font-weight: bold; fill: #c0001a; }
svg .whisker { stroke: #222; stroke-width: 1.5; }
svg.flame { max-width: 100%; height: auto; }
svg.flame text { font-size: 11px; fill: #111; font-family: monospace; }
svg.flame text.strong { fill: #fff; }
svg.flame g.onpath rect { stroke: #000; stroke-width: 1.5; }
.swatch { display: inline-block; width: 1.2em; height: .8em; border: 1px solid #999; vertical-align: middle; }
.path-title { margin: 1rem 0 0; }
@media (max-width: 36rem) { th, td { padding: .25rem .35rem; } }
)";

// The names returned are CSS classes that must match the td rules in kOwnStyle. "same" has no rule
// there, so such a cell keeps the plain look.
std::string verdict_class(Verdict verdict) {
  switch (verdict) {
    case Verdict::kRegressed: return "regressed";
    case Verdict::kImproved: return "improved";
    case Verdict::kChanged: return "changed";
    case Verdict::kTooFewRuns: return "too-few";
    case Verdict::kNotJudged: return "not-judged";
    case Verdict::kSame: return "same";
  }
  // Reached only by a value outside the enumerators, which then gets the plain look too.
  return "same";
}

// One row per compared figure and phase, in the order the comparison holds them. The verdict is
// used twice: the enum picks the cell's class, and cells_of supplies its wording.
std::string comparison_rows(const Comparison& comparison) {
  std::string out =
      "<table><tr><th>phase</th><th>figure</th><th>base median</th><th>new median</th><th>change</th><th>p</th>"
      "<th>verdict</th></tr>\n";
  for (const CompareRow& row : comparison.rows) {
    const RowCells cells = cells_of(row);
    out += fmt::format(
        "<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td class=\"{}\">{}</td></tr>\n",
        escape_html(row.phase), escape_html(figure_with_unit(row.figure)), escape_html(cells.base),
        escape_html(cells.next), cells.change, cells.p, verdict_class(row.verdict), escape_html(cells.verdict));
  }
  return out + "</table>\n";
}

// The summary's counterpart of comparison_rows, for a report without verdicts. The runs column
// counts the values behind the spread, while failures come from the row's run counts.
std::string summary_rows(const std::vector<SummaryRow>& rows) {
  std::string out =
      "<table><tr><th>phase</th><th>figure</th><th>median</th><th>min</th><th>max</th><th>runs</th><th>failed</th>"
      "</tr>\n";
  for (const SummaryRow& row : rows) {
    // With no values the spread's numbers mean nothing, so a dash is shown; a 0 would read as a
    // measurement.
    auto cell = [&](double v) { return row.spread.n == 0 ? std::string("-") : format_value(row.figure, v); };
    out += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                       escape_html(row.phase), escape_html(figure_with_unit(row.figure)), cell(row.spread.median),
                       cell(row.spread.min), cell(row.spread.max), row.spread.n, row.runs.failed);
  }
  return out + "</table>\n";
}

// A count is charted in millions and bytes in MiB, to two decimals.
double chart_scale(const FigureInfo& figure) {
  // Used as a factor: 52428800 bytes become 50, and 2000000 instructions become 2.
  if (figure.unit == kBytesUnit) return 1.0 / (1024 * 1024);
  return figure.unit.empty() ? 1e-6 : 1;
}
// Has to cover the same two cases as chart_scale. A count of 1234567 is drawn as 1.23, where the
// figure's own decimals, meant for the raw count, would not fit.
int chart_decimals(const FigureInfo& figure) {
  return figure.unit.empty() || figure.unit == kBytesUnit ? 2 : figure.decimals;
}

// The figure's bars per phase, a side's bar marked where the phase failed in
// some of its runs.
std::string phase_bars(const ReportModel& model, const FigureInfo& figure, const std::string& title,
                       const std::string& axis_label) {
  // Every phase gets a group and every side a bar and a mark, even without data, so that positions
  // keep matching the side names handed to bar_chart.
  std::vector<BarGroup> groups;
  for (const PhaseModel& phase : model.phases) {
    BarGroup group{.label = phase.phase};
    const FigureSpreads* spreads = find_figure(phase, figure.name);
    for (size_t side = 0; side < model.sides.size(); ++side) {
      // A phase that lacks the figure yields an empty spread, which holds the side's place. The
      // spread is a copy, so scaling it below leaves the model as it was.
      Spread s = spreads != nullptr ? spreads->sides[side] : Spread{};
      for (double* value : {&s.median, &s.min, &s.max}) *value *= chart_scale(figure);
      group.bars.push_back(s);
      const PhaseRuns& counted = phase.runs[side];
      // An empty mark means no failures; otherwise the text reads like "failed in 2 of 10 runs".
      group.marks.push_back(counted.failed == 0 ? ""
                                                : fmt::format("failed in {} of {} runs", counted.failed, counted.runs));
    }
    groups.push_back(std::move(group));
  }
  return bar_chart(title, axis_label, chart_decimals(figure), side_names(model), groups);
}

// Whether some run of some side has a value of `figure` in some phase.
bool measured(const ReportModel& model, std::string_view figure) {
  // Finding the figure in a phase is not enough: its spreads may all be empty, so a side with at
  // least one value is required.
  for (const PhaseModel& phase : model.phases) {
    const FigureSpreads* spreads = find_figure(phase, figure);
    if (spreads == nullptr) continue;
    for (const Spread& s : spreads->sides) {
      if (s.n > 0) return true;
    }
  }
  return false;
}

// Changes the first byte only and accepts empty text. The cast is needed because toupper is
// undefined for negative char values.
std::string capitalized(std::string_view text) {
  std::string out(text);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// "peak RSS (MiB)"; "instructions (millions)" for a count, "heap peak
// (MiB)" for bytes.
std::string axis_label(const FigureInfo& figure) {
  // The unit must agree with chart_scale, which converts the numbers drawn against this label.
  const std::string_view unit = figure.unit.empty() ? "millions" : figure.unit == kBytesUnit ? "MiB" : figure.unit;
  return fmt::format("{} ({})", figure.title, unit);
}

// One line chart per figure over the commits, oldest first.
std::vector<std::string> commit_charts(const RunsByCommit& history) {
  // One x axis serves all the figures. Its labels, sublabels and tooltips are filled together, one
  // entry per commit, and must stay equally long.
  XAxis x;
  for (const CommitRuns& point : history.commits) {
    // A commit that was run on both sides reads "base and new". When it has no side, the tooltip
    // leaves out the comma as well.
    const std::string side = fmt::format("{}", fmt::join(point.sides, " and "));
    x.labels.emplace_back(short_commit(point.commit));
    x.sublabels.push_back(side);
    x.tooltips.push_back(fmt::format("{} ({}, {} runs{}{})", point.commit, day_text(point.first_seen), point.runs,
                                     side.empty() ? "" : ", ", side));
  }
  std::vector<std::string> charts;
  for (const FigureByCommit& figure : history.figures) {
    const FigureInfo info = figure_info(figure.figure);
    std::vector<Line> lines;
    for (const PhaseByCommit& line : figure.lines) {
      // The medians are copied before scaling, so the model keeps its raw values.
      Line scaled{.name = line.phase, .values = line.medians};
      for (auto& value : scaled.values) {
        // A commit without a median stays without one; turning it into 0 would draw a drop that
        // was never measured.
        if (value) *value *= chart_scale(info);
      }
      lines.push_back(std::move(scaled));
    }
    charts.push_back(
        line_chart(capitalized(info.title) + " by commit", axis_label(info), chart_decimals(info), x, lines));
  }
  return charts;
}

// Why the verdict may judge more than the node: the sides ran on different
// machines or kernels; "" when they did not (or their runs do not say).
std::string host_caveat(const ReportModel& model) {
  // Only one reason is given, and different machines win over different kernels. The text is
  // spliced into the middle of a sentence, so a new reason must read well with the words on both
  // sides of it.
  std::string_view differs;
  if (model.different_machines) {
    differs = "hosts: the verdict compares machines";
  } else if (model.different_kernels) {
    differs = "kernels: the verdict compares kernels";
  } else {
    return "";
  }
  return fmt::format("<p class=\"caveat\">Base and new ran on different {} as well as nodes.</p>", differs);
}

// One box for the whole verdict: the regressions grouped by phase
// ("ingest: peak RSS +128 %, duration +11 %"), no regression, or no verdict;
// then why it may not be the node's alone.
std::string headline_box(const ReportModel& model) {
  // Dereferenced without a check, so call this only when the model has a comparison, as
  // html_report does.
  const Comparison& comparison = *model.comparison;
  const std::string caveat = host_caveat(model);
  std::string failures = failures_text(comparison);
  // Escaped here once, so the branches below paste it as it is. The trailing "; " is there because
  // another clause always follows, which then stays in lower case.
  if (!failures.empty()) failures = escape_html(capitalized(failures)) + "; ";
  if (comparison.no_verdict) {
    // Without failures the missing verdict is capitalized and gets the neutral box. With them it
    // becomes the second clause, and the box turns bad even though nothing could be judged.
    const std::string text = failures.empty() ? escape_html(capitalized(no_verdict_text(comparison)))
                                              : failures + escape_html(no_verdict_text(comparison));
    return fmt::format("<div class=\"headline {}\">{}{}</div>\n", failures.empty() ? "none" : "bad", text, caveat);
  }
  const size_t count = regression_count(model);
  if (count == 0) {
    // No regression is good news only when no phase failed; with failures the same finding goes
    // into a bad box.
    return failures.empty() ? fmt::format("<div class=\"headline ok\">No regression{}</div>\n", caveat)
                            : fmt::format("<div class=\"headline bad\">{}no regression{}</div>\n", failures, caveat);
  }
  std::string out = fmt::format("<div class=\"headline bad\">{}{} regression{}<ul>", failures, count, count == 1 ? "" : "s");
  // One list item per phase, its changes joined by commas and escaped as a whole after joining.
  for (const PhaseRegressions& phase : model.regressions) {
    std::vector<std::string> changes;
    for (const Regression& regression : phase.regressions) changes.push_back(regression_text(regression.row));
    out += fmt::format("<li>{}: {}</li>", escape_html(phase.phase),
                       escape_html(fmt::format("{}", fmt::join(changes, ", "))));
  }
  return out + "</ul>" + caveat + "</div>\n";
}

// The rule the verdicts followed, as the help words it, with this report's
// significance level and threshold, and the floors it refers to.
std::string verdict_rule_note(const Rules& rules) {
  // The threshold is kept as a fraction and shown as a percentage, so 0.05 reads 5. The rule lines
  // and floors come from the shared wording functions, so a change of the rule's text belongs
  // there.
  return fmt::format("<p class=\"note\">Here the test's significance level is {} and the threshold {} %. {} The floors "
                     "and own thresholds: {}. Smaller is better.</p>\n",
                     rules.alpha, rules.threshold * 100,
                     escape_html(fmt::format("{}", fmt::join(verdict_rule_lines(), " "))), escape_html(floors_text()));
}

// "c0ffee0, 1234abc and 3 more": a side's commits, oldest first.
std::string commits_text(const std::vector<std::string>& commits) {
  // Five commits show three short ids, each with its full id on hover, followed by "and 2 more";
  // exactly three show no remainder.
  constexpr size_t kShown = 3;
  std::string out;
  for (size_t i = 0; i < commits.size() && i < kShown; ++i) {
    out += fmt::format("{}<span title=\"{}\">{}</span>", i == 0 ? "" : ", ", escape_html(commits[i]),
                       escape_html(short_commit(commits[i])));
  }
  if (commits.size() > kShown) out += fmt::format(" and {} more", commits.size() - kShown);
  return out;
}

// "2023-11-14" or "2023-11-14 to 2023-11-18".
std::string dates_text(const Side& side) {
  // A side without runs has no timestamps worth showing, so its cell stays empty.
  if (side.runs == 0) return "";
  const std::string from = day_text(side.first_timestamp), to = day_text(side.last_timestamp);
  // Compares the days, not the timestamps, so runs hours apart on one day give a single date.
  return from == to ? from : from + " to " + to;
}

// "episodes 2000, queries 200, ...", every value a setting takes on the side.
std::string settings_text(const Side& side) {
  // A setting that varied within the side lists all its values, as in "episodes 300 and 1200". The
  // result is plain text that compared_table escapes.
  std::vector<std::string> parts;
  for (const auto& [name, taken] : side.settings) parts.push_back(fmt::format("{} {}", name, fmt::join(taken, " and ")));
  return fmt::format("{}", fmt::join(parts, ", "));
}

// What was compared: each side's commits, dates, runs and settings.
std::string compared_table(const ReportModel& model) {
  std::string out =
      "<table class=\"compared\"><tr><th>side</th><th>commits</th><th>dates</th><th>runs</th><th>settings</th></tr>\n";
  for (const Side& side : model.sides) {
    out += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n", side.name,
                       commits_text(side.commits), dates_text(side), side.runs, escape_html(settings_text(side)));
  }
  return out + "</table>\n";
}

}  // namespace

// Works in two stages: first every fragment that adds to the chart count is built, then the page
// is opened with that count and the sections are appended in reading order.
std::string html_report(const ReportModel& model) {
  std::string headline, table;
  // This choice sets both the headline and the table. The rule note goes only with a comparison,
  // since a summary judges nothing.
  if (model.comparison) {
    headline = headline_box(model);
    headline += verdict_rule_note(model.rules);
    table = comparison_rows(*model.comparison);
  } else {
    // Reads the first side, so even a summary needs a model with at least one side.
    headline = fmt::format("<p class=\"note\">Summary of {} runs.</p>\n", model.sides.front().runs);
    table = summary_rows(model.summary);
  }
  std::vector<std::string> charts;
  for (const FigureInfo& figure : measured_figures()) {
    // The figures of detail documents only when some run has them.
    if (!figure.phase_chart || (figure.detail_only && !measured(model, figure.name))) continue;
    const std::string title = capitalized(figure.title) + " per phase (median, min-max whiskers)";
    charts.push_back(phase_bars(model, figure, title, axis_label(figure)));
  }
  // Appended after the phase charts, so they share the same section and are counted with them.
  for (std::string& chart : detail_charts(model)) charts.push_back(std::move(chart));
  std::vector<std::string> history = commit_charts(model.by_commit);
  // Handed to call_graph_section to take its number of charts, so that call has to come before the
  // page's opening is formatted.
  size_t graph_charts = 0;
  const std::string call_graphs = call_graph_section(model.call_graphs, graph_charts);

  // data-charts adds up the phase and detail charts, the history charts and those of the call
  // graphs. A new kind of chart has to be added to this sum. The styles are arguments, which keeps
  // their braces from being read as placeholders.
  std::string page = fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>kestrova report</title>\n<style>{}{}</style>\n</head>\n<body data-charts=\"{}\">\n"
      "<h1>kestrova report</h1>\n{}{}{}{}<h2>Per phase</h2>\n",
      kPageStyle, kOwnStyle, charts.size() + history.size() + graph_charts, headline, compared_table(model), run_record_table(model), table);
  for (const std::string& chart : charts) page += chart;
  page += function_tables(model.functions);
  page += call_graphs;
  // The same table code serves both heap views; the measure tells it whether sites are given by
  // bytes at the peak or by allocations.
  page += heap_site_tables(model.heap_sites, SiteMeasure::kBytesAtPeak);
  page += heap_site_tables(model.allocation_sites, SiteMeasure::kAllocations);
  if (!history.empty()) {
    // The heading and its note appear only when there are history charts. The words about base and
    // new are added for a comparison, where a commit's sides are printed under its label.
    page += fmt::format("<h2>History</h2>\n<p class=\"note\">Median per commit, oldest first{}; hover a point for "
                        "the commit.</p>\n",
                        model.comparison ? ", each marked base or new under its name" : "");
    for (const std::string& chart : history) page += chart;
  }
  return page + "</body>\n</html>\n";
}

}  // namespace kestrova::report
