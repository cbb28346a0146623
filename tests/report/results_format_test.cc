// The harness writes the results file and kestrova-report reads it: the one
// test that would notice a key renamed on one side only.
#include <cstdlib>

#include <gtest/gtest.h>

#include "main/report.h"
#include "report/compare.h"
#include "report/results.h"
#include "report/settings.h"

namespace kestrova {
namespace {

TEST(ResultsFormat, TheReportReadsWhatTheHarnessWrites) {
  ::setenv("GITHUB_SHA", "0123abc", 1);
  const std::vector<Phase> phases = {
      {.name = "ingest", .extras = {{"episodes", 500}}, .peak_rss_mb = 41.26, .end_rss_mb = 40.0, .duration_s = 2.345},
      {.name = "enrich", .extras = {{"episodic_committed", 500}, {"target", 490}, {"entities", 9}}, .peak_rss_mb = 42,
       .end_rss_mb = 41, .duration_s = 3.01},
      {.name = "search", .extras = {{"queries", 50}, {"total_hits", 300}}, .peak_rss_mb = 43, .end_rss_mb = 42,
       .duration_s = 0.4, .failed = true},
      {.name = "restart", .extras = {{"time_to_serving_ms", 263}}, .peak_rss_mb = 44, .end_rss_mb = 12,
       .duration_s = 0.51},
  };
  auto run = report::parse_results(build_json(phases, 1ULL << 30), "written.json");
  ::unsetenv("GITHUB_SHA");
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->commit, "0123abc");
  EXPECT_GT(run->timestamp, 1700000000);
  EXPECT_EQ(run->budget_mb, 1024);
  ASSERT_EQ(run->phases.size(), 4u);

  const report::PhaseRecord& ingest = run->phases.at("ingest");
  EXPECT_EQ(ingest.figures.at("peak_rss_mb"), 41.3);  // as written: tenths of a MiB
  EXPECT_EQ(ingest.figures.at("duration_s"), 2.35);   // hundredths of a second
  EXPECT_EQ(ingest.counters.at("episodes"), 500);
  EXPECT_TRUE(run->phases.at("search").failed);
  EXPECT_EQ(run->phases.at("restart").figures.at("time_to_serving_ms"), 263) << "a measured figure, not a counter";

  const report::Settings settings = report::settings_of(*run);
  EXPECT_EQ(settings, (report::Settings{{"budget_mb", "1024"}, {"episodes", "500"}, {"queries", "50"}, {"target", "490"}}));
  EXPECT_EQ(report::series_suffix(*run), "@n500-q50-budget1024");
  for (const report::FigureInfo& figure : report::measured_figures()) {
    EXPECT_FALSE(report::values_of({*run}, "restart", std::string(figure.name)).empty()) << figure.name;
  }
}

}  // namespace
}  // namespace kestrova
