// The page and the tracker files drawn from a model built by hand: what a
// renderer shows depends on the model alone, never on runs.
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "report/html.h"
#include "report/model.h"
#include "report/trackers.h"

namespace kestrova::report {
namespace {

using nlohmann::json;

size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

Spread spread_of(double median, size_t n) { return {.median = median, .min = median - 1, .max = median + 1, .n = n}; }

// One summarized side of three runs: ingest passed in all, search failed in
// one; no detail document, two commits.
ReportModel summary_model() {
  ReportModel model;
  model.sides = {{.name = "runs", .runs = 3, .commits = {"aaaaaaa", "bbbbbbb"}}};
  model.phases = {
      {.phase = "ingest",
       .runs = {{.runs = 3, .failed = 0}},
       .figures = {{"peak_rss_mb", {spread_of(100, 3)}}, {"duration_s", {spread_of(10, 3)}}, {"episodes", {spread_of(2000, 3)}}}},
      {.phase = "search", .runs = {{.runs = 3, .failed = 1}}, .figures = {{"duration_s", {spread_of(0.5, 2)}}}},
  };
  model.summary = {{.phase = "ingest", .figure = "duration_s", .spread = spread_of(10, 3), .runs = {3, 0}}};
  model.history.commits = {{.commit = "aaaaaaa", .first_seen = 1700000000, .runs = 2},
                           {.commit = "bbbbbbb", .first_seen = 1700086400, .runs = 1}};
  model.history.figures = {{.figure = "duration_s", .lines = {{.phase = "ingest", .medians = {10.0, 11.0}}}}};
  model.series = {{.suffix = "@n500", .phases = model.phases}};
  return model;
}

TEST(RenderPage, DrawsWhatTheModelHolds) {
  const std::string page = html_report(summary_model());
  EXPECT_NE(page.find("Summary of 3 runs."), std::string::npos);
  // Peak RSS and duration per phase, no detail figure without values, and
  // one history chart.
  EXPECT_EQ(count_of(page, "<svg class=\"chart\""), 3u);
  EXPECT_NE(page.find("data-charts=\"3\""), std::string::npos);
  EXPECT_NE(page.find("aria-label=\"Duration by commit\""), std::string::npos);
  EXPECT_EQ(page.find("Node CPU per phase"), std::string::npos);
  EXPECT_EQ(count_of(page, "failed in 1 of 3 runs"), 2u) << "search marked in both bar charts";
  EXPECT_NE(page.find("<td>ingest</td><td>duration_s (s)</td><td>10.00</td><td>9.00</td><td>11.00</td>"),
            std::string::npos);
  EXPECT_EQ(page.find("SHA-256"), std::string::npos) << "no run record without a detail document";
}

TEST(RenderPage, AVerdictHeadlineGroupsRegressionsByPhase) {
  ReportModel model = summary_model();
  model.sides = {{.name = "base", .runs = 5}, {.name = "new", .runs = 5}};
  for (PhaseModel& phase : model.phases) {
    phase.runs.push_back(phase.runs[0]);
    for (FigureSpreads& figure : phase.figures) figure.sides.push_back(figure.sides[0]);
  }
  model.comparison = Comparison{.base_runs = 5,
                                .next_runs = 5,
                                .regressions = {{"ingest", "peak RSS +9.0 %", ""},
                                                {"ingest", "duration +11.5 %", ""},
                                                {"search", "failed in 5 of 5 new runs, 0 of 5 base runs", ""}}};
  const std::string page = html_report(model);
  EXPECT_NE(page.find("<div class=\"headline bad\">3 regressions<ul><li>ingest: peak RSS +9.0 %, duration +11.5 %"
                      "</li><li>search: failed in 5 of 5 new runs, 0 of 5 base runs</li></ul></div>"),
            std::string::npos);
  EXPECT_NE(page.find("<td>base</td>"), std::string::npos);
  EXPECT_NE(page.find("<td>new</td>"), std::string::npos);
}

TEST(RenderTrackers, CarryTheSeriesFiguresAndFailures) {
  const ReportModel model = summary_model();
  const json bmf = json::parse(bencher_metric_format(model));
  EXPECT_EQ(bmf["kestrova/ingest@n500"]["duration-s"]["value"], 10);
  EXPECT_EQ(bmf["kestrova/ingest@n500"]["peak-rss-mb"]["upper_value"], 101);
  EXPECT_FALSE(bmf["kestrova/ingest@n500"].contains("episodes")) << "counters are no measure";
  EXPECT_EQ(bmf["kestrova/search@n500"]["failed-runs"]["value"], 1);

  const json gab = json::parse(github_action_benchmark(model));
  ASSERT_EQ(gab.size(), 5u) << gab.dump();
  EXPECT_EQ(gab[1]["name"], "kestrova/ingest@n500 duration_s");
  EXPECT_EQ(gab[1]["range"], "\u00b1 1.00");
  EXPECT_EQ(gab[4]["extra"], "1 of 3 runs failed");
}

}  // namespace
}  // namespace kestrova::report
