// The model every output renders from, built from runs: sides, phases and
// figures in order, failure counts, history, latency and tracker series.
#include "report/model/model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "report_fixtures.h"

namespace kestrova::report {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;
using testing::RunShape;
using testing::set_of;

// Keeps the model's own order, so an ElementsAre on the result checks the sequence of figures as
// well as which ones are there.
std::vector<std::string> figures_of(const PhaseModel& phase) {
  std::vector<std::string> names;
  for (const FigureSpreads& figure : phase.figures) names.push_back(figure.figure);
  return names;
}

TEST(ReportModel, AComparisonHasTwoSidesWithPhasesAndFiguresInOrder) {
  std::vector<RunFile> base = set_of(4, {.ingest_s = 10});
  std::vector<RunFile> next = set_of(3, {.ingest_s = 12});
  // The fourth new run fails its search but has a good, much slower ingest. It must count in the
  // ingest figures and be dropped from the search figures, and the checks below rely on both.
  next.push_back(testing::run_of({.ingest_s = 20, .search_failed = true}));
  const ReportModel model = build_model(base, next, Rules{});

  EXPECT_EQ(side_names(model), (std::vector<std::string>{"base", "new"}));
  EXPECT_EQ(model.sides[1].runs, 4u);
  ASSERT_TRUE(model.comparison);
  EXPECT_TRUE(model.summary.empty());
  std::vector<std::string> phases;
  for (const PhaseModel& phase : model.phases) phases.push_back(phase.phase);
  EXPECT_THAT(phases, ElementsAre("ingest", "enrich", "search", "restart"));

  const PhaseModel& ingest = model.phases[0];
  EXPECT_THAT(figures_of(ingest), ElementsAre("peak_rss_mb", "end_rss_mb", "duration_s", "episodes"))
      << "measured figures first, counters after";
  const FigureSpreads* duration = find_figure(ingest, "duration_s");
  ASSERT_NE(duration, nullptr);
  // The median of four runs is the mean of the middle two. 10.15 rather than 10 also shows that
  // set_of does not give each run exactly the ingest_s asked for.
  EXPECT_DOUBLE_EQ(duration->sides[0].median, 10.15);
  // 20 is the ingest of the run whose search failed: a failure takes away the figures of the
  // failed phase, not those of the whole run.
  EXPECT_DOUBLE_EQ(duration->sides[1].max, 20);
  // No run here sets detail, and a figure that no run recorded is a null pointer, not an entry
  // with zero runs.
  EXPECT_EQ(find_figure(ingest, "hwm_mb"), nullptr);

  const PhaseModel& search = model.phases[2];
  EXPECT_EQ(search.runs[0].failed, 0u);
  // The failed run still counts among the phase's runs: 4 runs, 1 failed, so 3 values are left for
  // the figures.
  EXPECT_EQ(search.runs[1].failed, 1u);
  EXPECT_EQ(search.runs[1].runs, 4u);
  EXPECT_EQ(find_figure(search, "duration_s")->sides[1].n, 3u) << "the failed run's figures are left out";
}

TEST(ReportModel, ASummaryHasOneSideNamedRuns) {
  // An empty base gives a model with one side, so in the tests that pass no base, sides[0] holds
  // the runs given as the second argument.
  const ReportModel model = build_model({}, set_of(3, {}), Rules{});
  EXPECT_EQ(side_names(model), std::vector<std::string>{"runs"});
  EXPECT_FALSE(model.comparison);
  EXPECT_FALSE(model.summary.empty());
  EXPECT_EQ(model.phases[0].runs.size(), 1u);
  EXPECT_TRUE(model.by_commit.commits.empty()) << "one commit: no history";
  EXPECT_FALSE(model.has_detail);
}

TEST(ReportModel, HistoryOrdersCommitsByTheirFirstRun) {
  // "fff" ran first, then "aaa", whose later run is on the new side too.
  std::vector<RunFile> base = {testing::run_of({.ingest_s = 10, .commit = "fff", .timestamp = 100}),
                               testing::run_of({.ingest_s = 11, .commit = "aaa", .timestamp = 200})};
  std::vector<RunFile> next = {testing::run_of({.ingest_s = 13, .commit = "aaa", .timestamp = 300}),
                               testing::run_of({.ingest_s = 20, .commit = "bbb", .timestamp = 50,
                                                .with_search = false})};
  const ReportModel model = build_model(base, next, Rules{});
  const RunsByCommit& history = model.by_commit;
  ASSERT_EQ(history.commits.size(), 3u);
  // The order goes by each commit's earliest timestamp over both sides together: bbb at 50, fff at
  // 100, aaa at 200. The second run of aaa, at 300, does not move it, and bbb leads although it is
  // only on the new side.
  EXPECT_EQ(history.commits[0].commit, "bbb");
  EXPECT_EQ(history.commits[1].commit, "fff");
  EXPECT_EQ(history.commits[2].commit, "aaa");
  EXPECT_EQ(history.commits[2].runs, 2u);
  EXPECT_THAT(history.commits[2].sides, ElementsAre("base", "new"));
  EXPECT_THAT(history.commits[0].sides, ElementsAre("new"));

  ASSERT_FALSE(history.figures.empty());
  const FigureByCommit& peak = history.figures[0];
  EXPECT_EQ(peak.figure, "peak_rss_mb") << "the figure table's order";
  const FigureByCommit* duration = nullptr;
  for (const FigureByCommit& figure : history.figures) {
    if (figure.figure == "duration_s") duration = &figure;
  }
  ASSERT_NE(duration, nullptr);
  EXPECT_EQ(duration->lines[0].phase, "ingest");
  // The medians stand in the order of history.commits: 20 for bbb, 10 for fff, and 12 for aaa, the
  // median of its 11 on the base side and 13 on the new side.
  EXPECT_THAT(duration->lines[0].medians, ElementsAre(Optional(20.0), Optional(10.0), Optional(12.0)));
  EXPECT_EQ(duration->lines[2].phase, "search");
  // A commit without the phase keeps an empty place in the line, so that the later medians still
  // match their commits by index.
  EXPECT_EQ(duration->lines[2].medians[0], std::nullopt) << "bbb ran no search";
}

TEST(ReportModel, DetailDocumentsGiveTimelinesLatencyAndTheRunRecord) {
  std::vector<RunFile> next;
  for (int run = 0; run < 3; ++run) {
    // The runs differ on purpose: memory peaks of 100, 110 and 120, search medians of 1, 2 and 3
    // ms, a failed search in the last run only, and another node binary in the first.
    RunShape shape{.ingest_s = 10, .search_failed = run == 2, .detail = true, .ingest_hwm_mb = 100.0 + run * 10,
                   .search_p50_ms = 1.0 + run, .node_sha256 = run == 0 ? "bbbb" : "aaaa"};
    next.push_back(testing::run_of(shape));
    next.back().path = "run-" + std::to_string(run);
  }
  const ReportModel model = build_model({}, next, Rules{});
  ASSERT_TRUE(model.has_detail);
  const Side& side = model.sides[0];
  ASSERT_EQ(side.timelines.size(), 3u);
  EXPECT_FALSE(side.timelines[0].median);
  EXPECT_TRUE(side.timelines[1].median) << "the middle memory peak";
  ASSERT_EQ(side.median_spans.size(), 2u);
  EXPECT_EQ(side.median_spans[0].phase, "ingest");
  // Run 0 has "bbbb", yet "aaaa" comes first: the list is sorted, not in run order, and the value
  // shared by two runs appears once.
  EXPECT_THAT(side.record.node_sha256s, ElementsAre("aaaa", "bbbb"));
  EXPECT_THAT(side.record.node_paths, ElementsAre("/opt/node"));

  EXPECT_THAT(model.latency_columns, ElementsAre("p50", "p90", "p99", "p99.9", "max"));
  ASSERT_EQ(model.latency.size(), 2u);
  EXPECT_EQ(model.latency[0].phase, "ingest");
  EXPECT_EQ(model.latency[0].kind, "add_episode");
  const LatencyRow& search = model.latency[1];
  EXPECT_EQ(search.kind, "search");
  ASSERT_EQ(search.medians.size(), 1u);
  // The first index is the side, the second the column, here p50. The good runs have 1 and 2 ms,
  // so the median is 1.5; with the failed run's 3 ms it would be 2.
  EXPECT_THAT(search.medians[0][0], Optional(1.5)) << "the failed run's search left out";
}

TEST(ReportModel, TheRunRecordGroupsRunsByHostAndSpansTheirLoad) {
  std::vector<RunFile> next;
  // The run without a load is also the one on the other host, so it must be grouped by host and
  // yet not counted in the load's span.
  const std::optional<double> loads[] = {0.5, 2.0, std::nullopt, 1.0};
  for (int run = 0; run < 4; ++run) {
    const bool elsewhere = run == 2;
    next.push_back(testing::run_of({.detail = true, .kernel = elsewhere ? "Linux 6.5" : "Linux 6.1",
                                    .cpu_model = elsewhere ? "AMD EPYC" : "Intel Xeon", .load = loads[run]}));
    // The path is the name by which a host lists its runs, so each run needs its own.
    next.back().path = "run-" + std::to_string(run);
  }
  next.push_back(testing::run_of({}));  // no detail document: no host, no load
  const ReportModel model = build_model({}, next, Rules{});
  const SideRecord& record = model.sides[0].record;
  ASSERT_EQ(record.hosts.size(), 2u);
  EXPECT_EQ(record.hosts[0].host, "Linux 6.1 \u00b7 Intel Xeon \u00b7 2 cores");
  EXPECT_THAT(record.hosts[0].runs, ElementsAre("run-0", "run-1", "run-3"));
  EXPECT_EQ(record.hosts[1].host, "Linux 6.5 \u00b7 AMD EPYC \u00b7 2 cores");
  EXPECT_THAT(record.hosts[1].runs, ElementsAre("run-2"));
  // A machine is the host without its kernel. The names are sorted: AMD comes first although the
  // first run was on Intel.
  EXPECT_THAT(record.machines, ElementsAre("AMD EPYC \u00b7 2 cores", "Intel Xeon \u00b7 2 cores"));
  EXPECT_THAT(record.kernels, ElementsAre("Linux 6.1", "Linux 6.5"));
  EXPECT_EQ(record.load.n, 3u) << "the runs that recorded it";
  EXPECT_DOUBLE_EQ(record.load.min, 0.5);
  EXPECT_DOUBLE_EQ(record.load.max, 2.0);
}

TEST(ReportModel, SidesOnDifferentMachinesOrKernelsAreTold) {
  struct Case {
    std::string name;
    RunShape next;
    bool one_run_only;  // only the new side's first run has `next`'s host, the rest the base's
    bool machines, kernels;
  };
  const RunShape base{.detail = true, .kernel = "Linux 6.1", .cpu_model = "Intel Xeon"};
  const Case cases[] = {
      {"the same host", base, false, false, false},
      {"another load, the same host",
       {.detail = true, .kernel = "Linux 6.1", .cpu_model = "Intel Xeon", .load = 3},
       false,
       false,
       false},
      {"another kernel", {.detail = true, .kernel = "Linux 6.5", .cpu_model = "Intel Xeon"}, false, false, true},
      {"another CPU", {.detail = true, .kernel = "Linux 6.1", .cpu_model = "AMD EPYC"}, false, true, false},
      {"another machine and kernel", {.detail = true, .kernel = "Linux 6.5", .cpu_model = "AMD EPYC"}, false, true, true},
      {"one new run elsewhere", {.detail = true, .kernel = "Linux 6.5", .cpu_model = "AMD EPYC"}, true, true, true},
      {"new runs that do not say", {}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RunFile> next = set_of(5, c.one_run_only ? base : c.next);
    // One run out of five on another host is enough to set the flags; they do not go by the
    // majority.
    if (c.one_run_only) next[0] = testing::run_of(c.next);
    const ReportModel model = build_model(set_of(5, base), next, Rules{});
    EXPECT_EQ(model.different_machines, c.machines);
    EXPECT_EQ(model.different_kernels, c.kernels);
  }
}

TEST(ReportModel, TrackerSeriesKeepEachWorkloadApart) {
  std::vector<RunFile> next = set_of(2, {});
  for (RunFile& run : set_of(3, {.episodes = 500})) next.push_back(std::move(run));
  // The last run is one of the three with 500 episodes, so the failure belongs to the second
  // series alone: 3 runs, 1 failed, 2 durations.
  next.back().phases["ingest"].failed = true;
  const ReportModel model = build_model({}, next, Rules{});
  ASSERT_EQ(model.series.size(), 2u);
  // The empty suffix goes to the two runs of the default shape although the other workload has
  // three, so it does not depend on which has more runs.
  EXPECT_EQ(model.series[0].suffix, "");
  EXPECT_EQ(model.series[1].suffix, "@n500");
  const PhaseModel& ingest = model.series[1].phases[0];
  EXPECT_EQ(ingest.runs[0].runs, 3u);
  EXPECT_EQ(ingest.runs[0].failed, 1u);
  EXPECT_EQ(find_figure(ingest, "duration_s")->sides[0].n, 2u);
}

}  // namespace
}  // namespace kestrova::report
