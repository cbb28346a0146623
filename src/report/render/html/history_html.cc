/*
 * Renders a HistoryModel as one HTML page: a headline with the verdict, a table of change points
 * and a trend chart per figure that has points. Each part is built by its own helper as finished
 * markup, and history_html pastes them into a single template without further escaping. Points and
 * changes name their commit by its index in model.commits, so those indices must stay valid and
 * the commits must keep their order, oldest first.
 */
#include "report/render/html/history_html.h"

#include <fmt/format.h>

#include <cctype>

#include "report/render/html/escape.h"
#include "report/render/html/page_style.h"
#include "report/render/html/svg_trend.h"
#include "report/words/history_text.h"
#include "report/words/words.h"
#include "util/quote.h"

namespace kestrova::report {
namespace {

// The history page's own rules, after the shared ones.
constexpr std::string_view kOwnStyle = R"(
th, td { white-space: nowrap; }
td:last-child { white-space: normal; }
th:nth-child(-n+3), td:nth-child(-n+3), td:last-child { text-align: left; }
td.worse { background: #fbe2e2; color: #8a1111; font-weight: bold; }
td.better { background: #e3f4e8; color: #11632c; }
svg.chart { max-width: 100%; height: auto; }
svg .whisker { stroke: #555; stroke-width: 1.5; }
svg .change-point text { font-size: 12px; font-weight: bold; fill: #c0001a; }
)";

// A count is charted in millions and bytes in MiB.
double chart_scale(const FigureInfo& info) {
  // A factor to multiply by: 3145728 bytes become 3, and a count of 2500000, known by its empty
  // unit, becomes 2.5. Other units stay as they are.
  if (info.unit == kBytesUnit) return 1.0 / (1024 * 1024);
  return info.unit.empty() ? 1e-6 : 1;
}

// The unit named here has to follow the same cases as chart_scale, or the axis would be labelled
// in a unit its numbers are not in.
std::string axis_label(const FigureInfo& info) {
  const std::string_view unit = info.unit.empty() ? "millions" : info.unit == kBytesUnit ? "MiB" : info.unit;
  return fmt::format("{} ({})", info.title, unit);
}

// "1a2b3c4 Commit 7 of the series (2026-01-01)".
std::string commit_text(const HistoryCommit& commit) {
  // Plain text, not yet escaped. An empty subject takes its leading space with it, giving "1a2b3c4
  // (2026-01-01)".
  return fmt::format("{}{} ({})", short_commit(commit.id), commit.subject.empty() ? "" : " " + commit.subject,
                     day_text(commit.time));
}

// Converts one figure into the drawing's own structure. Everything that has a height on the chart
// is multiplied by the same scale, while hover texts are worded from the unscaled values, which
// value_text formats by the figure's info.
std::string chart_of(const HistoryModel& model, const FigureTrend& figure) {
  const double scale = chart_scale(figure.info);
  // Scaled values get two decimals, because the figure's own decimals belong to its raw unit:
  // whole bytes need none, but 1.25 MiB does.
  const bool scaled = scale != 1;
  TrendChart chart{.title = fmt::format("{} {}", benchmark_of(figure), figure.info.title),
                   .axis_label = axis_label(figure.info),
                   .decimals = scaled ? 2 : figure.info.decimals};
  // Every commit gets a label, even one without a point for this figure, so that an index into
  // model.commits is also an index into the chart's commits.
  for (const HistoryCommit& commit : model.commits) chart.commits.emplace_back(short_commit(commit.id));
  for (const TrendPoint& point : figure.points) {
    const Spread& v = point.value;
    chart.points.push_back(
        {.commit = point.commit,
         .median = v.median * scale,
         .min = v.min * scale,
         .max = v.max * scale,
         .hover = fmt::format("{}: median {}, min {}, max {} over {} run{}", commit_text(model.commits[point.commit]),
                              value_text(figure.info, v.median), value_text(figure.info, v.min),
                              value_text(figure.info, v.max), v.n, v.n == 1 ? "" : "s")});
  }
  // Segment means need the points' scale too, or the bars would not lie among the dots they
  // summarise.
  for (const TrendSegment& s : figure.segments) {
    chart.segments.push_back({.first_commit = s.first_commit, .last_commit = s.last_commit, .mean = s.mean * scale});
  }
  for (const TrendChange& c : figure.changes) {
    const MediansText medians = medians_text(figure.info, c);
    // The change is a percentage and so is not scaled; its format always shows the sign, as in
    // "+12.5 %".
    chart.changes.push_back(
        {.commit = c.commit,
         .label = fmt::format("{:+.1f} %", c.change_pct),
         .hover = fmt::format("change point at {}: {} to {} ({:+.1f} %, p {})", commit_text(model.commits[c.commit]),
                              medians.before, medians.after, c.change_pct, p_text(c.p))});
  }
  return trend_chart(chart);
}

std::string headline_box(const HistoryModel& model) {
  // Two verdicts return their box at once; only a regression leaves the switch and goes on to
  // build the list.
  switch (history_verdict(model)) {
    case HistoryVerdict::kNoRegression: return "<div class=\"headline ok\">No regression</div>\n";
    case HistoryVerdict::kTooShort: {
      std::string text = too_short_text(model);
      // The cast matters: toupper is undefined for a negative char, which a non-ASCII byte can be.
      text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
      return fmt::format("<div class=\"headline none\">{}</div>\n", escape_html(text));
    }
    case HistoryVerdict::kRegression: break;
  }
  std::string items;
  size_t count = 0;
  for (const FigureTrend& figure : model.figures) {
    // Counts figures, not change points: a figure with several changes is listed once, and one
    // that did not regress shows its changes only in the table.
    if (!figure.regressed) continue;
    items += "<li>" + escape_html(regression_line(model, figure)) + "</li>";
    ++count;
  }
  return fmt::format("<div class=\"headline bad\">{} regression{}<ul>{}</ul></div>\n", count, count == 1 ? "" : "s",
                     items);
}

// One row per change point, in the model's order of figures, improvements included. The cell shows
// the short commit id and keeps the full one in its hover title.
std::string changes_table(const HistoryModel& model) {
  std::string rows;
  for (const FigureTrend& figure : model.figures) {
    for (const TrendChange& c : figure.changes) {
      const HistoryCommit& commit = model.commits[c.commit];
      const MediansText medians = medians_text(figure.info, c);
      rows += fmt::format(
          "<tr><td>{}</td><td>{}</td><td><span "
          "title=\"{}\">{}</span></td><td>{}</td><td>{}</td>"
          "<td class=\"{}\">{:+.1f} %</td><td>{}</td><td>{}</td></tr>\n",
          escape_html(benchmark_of(figure)), escape_html(figure.figure), escape_html(commit.id),
          escape_html(short_commit(commit.id)), escape_html(medians.before), escape_html(medians.after), c.worse ? "worse" : "better", c.change_pct, p_text(c.p),
          escape_html(commit.subject));
    }
  }
  // No rows means no table at all, rather than a bare header.
  if (rows.empty()) return "<p>No change points.</p>\n";
  return "<table><tr><th>benchmark</th><th>figure</th><th>since</"
         "th><th>before</th><th>after</th><th>change</th>"
         "<th>p</th><th>subject</th></tr>\n" +
         rows + "</table>\n";
}

}  // namespace

std::string history_html(const HistoryModel& model) {
  std::string charts;
  size_t count = 0;
  for (const FigureTrend& figure : model.figures) {
    // A figure without points is neither drawn nor counted, so the number in data-charts equals
    // the charts on the page.
    if (figure.points.empty()) continue;
    charts += chart_of(model, figure);
    ++count;
  }
  // The empty case must be decided first, since front and back are undefined on an empty vector.
  const std::string span = model.commits.empty() ? "no commits"
                                                 : fmt::format("{} commits, {} to {}", model.commits.size(),
                                                               escape_html(commit_text(model.commits.front())),
                                                               escape_html(commit_text(model.commits.back())));
  // The style sheets are passed as arguments because their braces would be read as placeholders
  // inside the format string. Arguments follow the order of the text, and the threshold is a
  // fraction, so 0.05 is shown as 5 %.
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\">\n"
      "<title>kestrova history</title>\n<style>{}{}</style>\n</head>\n<body "
      "data-charts=\"{}\">\n"
      "<h1>kestrova history</h1>\n{}<p class=\"note\">{}. Each figure's series "
      "of commit medians is cut at change "
      "points by a narrowest-over-threshold search: values far out of line are "
      "held near their neighbours' median, and of intervals of every scale the "
      "narrowest whose split stands cuts first; a split stands when the "
      "difference of its two sides' means, over its standard "
      "error from the series' noise (estimated from successive commits), has a "
      "p below {:g} once multiplied by the "
      "splits and scales tried, with at least {} commits a side that their own "
      "values carry, and when the change can "
      "reach the figure's threshold ({:g} % "
      "unless it has its own) and its floor within its 95 % interval. A figure "
      "regresses when "
      "its newest segment is worse than the one before. Smaller is "
      "better.</p>\n"
      "<h2>Change points</h2>\n{}<h2>Trends</h2>\n<p class=\"note\">Commits "
      "oldest first; a dot is a commit's "
      "median with its runs' range, a bar a segment's mean; hover for the "
      "commit.</p>\n{}</body>\n</html>\n",
      kPageStyle, kOwnStyle, count, headline_box(model), span, model.test.alpha, model.test.min_segment, model.threshold * 100,
      changes_table(model), charts);
}

}  // namespace kestrova::report
