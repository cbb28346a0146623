// The harness writes the results file and kestrova-report reads it: the one
// test that would notice a key renamed on one side only.
#include <cstdlib>
#include <tuple>

#include <gtest/gtest.h>

#include "format/keys.h"
#include "profile/callgrind_file.h"
#include "report/judge/run_set.h"
#include "report/read/results.h"
#include "report/read/settings.h"
#include "run/detail.h"
#include "run/results_file.h"

namespace kestrova {
namespace {

// The run makes a round trip in memory: hand-made phases go through build_json, and the text it
// returns goes straight into parse_results. The values differ from phase to phase, so a figure
// filed under the wrong phase or key shows up in the checks.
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
  // GITHUB_SHA has to be set before this call, as the commit checked below comes from it. The
  // budget goes in as bytes: 1 << 30 is 1024 MiB, the budget_mb expected later.
  auto run = report::parse_results(build_json(phases, 1ULL << 30), "written.json");
  ::unsetenv("GITHUB_SHA");
  // Asserted only after the variable is unset: a failing ASSERT returns at once and would
  // otherwise leave GITHUB_SHA set for later tests in this process.
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->commit, "0123abc");
  // Only a floor, because the test hands over no timestamp of its own to compare with.
  EXPECT_GT(run->timestamp, 1700000000);
  EXPECT_EQ(run->budget_mb, 1024);
  ASSERT_EQ(run->phases.size(), 4u);

  const report::PhaseRecord& ingest = run->phases.at("ingest");
  EXPECT_EQ(ingest.figures.at("peak_rss_mb"), 41.3);  // as written: tenths of a MiB
  EXPECT_EQ(ingest.figures.at("duration_s"), 2.35);   // hundredths of a second
  EXPECT_EQ(ingest.counters.at("episodes"), 500);
  EXPECT_TRUE(run->phases.at("search").failed);
  // It went in through extras just as the episodes count did, yet it has to come out among the
  // figures.
  EXPECT_EQ(run->phases.at("restart").figures.at("time_to_serving_ms"), 263) << "a measured figure, not a counter";

  const report::Settings settings = report::settings_of(*run);
  // Settings are gathered across phases: episodes from ingest, target from enrich, queries from
  // search. Results of the run such as total_hits, entities and episodic_committed must stay out,
  // or two runs of the same setup would seem to differ.
  EXPECT_EQ(settings, (report::Settings{{"budget_mb", "1024"}, {"episodes", "500"}, {"queries", "50"}, {"target", "490"}}));
  // The suffix carries episodes, queries and budget; the target of 490 is a setting but has no
  // part in it.
  EXPECT_EQ(report::series_suffix(*run), "@n500-q50-budget1024");
  // Walks the report's own table of figures, so a figure added there that the harness does not
  // write for a restart fails here by name. Restart is the phase used because it alone has
  // time_to_serving_ms.
  for (const report::FigureInfo& figure : report::measured_figures()) {
    // This run was read from the results file alone, so figures that only the detail document
    // supplies cannot be present.
    if (figure.detail_only) continue;
    EXPECT_FALSE(report::values_of({*run}, "restart", std::string(figure.name)).empty()) << figure.name;
  }
}

// The detail document's figures reach the report as figures of their phase,
// and its results part as the results file's.
TEST(ResultsFormat, TheReportReadsTheDetailDocument) {
  std::vector<Phase> phases = {
      {.name = "ingest", .extras = {{"episodes", 500}}, .peak_rss_mb = 41.26, .end_rss_mb = 40.0, .duration_s = 2.345},
      {.name = "search", .extras = {{"queries", 50}, {"total_hits", 300}}, .duration_s = 0.4},
  };
  // One origin for all the times below. The report gives them as seconds after it: the sample at
  // 500 ms reads back as 0.5, and the end of ingest as 2.0.
  const auto start = std::chrono::steady_clock::now();
  CallStats adds, searches;
  // Three calls of 1 ms and one of 9 ms put the median at 1 and the 99th percentile on the slowest
  // call. They are recorded in microseconds and read back in milliseconds.
  for (int us : {1000, 1000, 1000, 9000}) adds.latency.record(std::chrono::microseconds(us));
  // With two samples the p50 expected below is the lower one, 0.3 ms, not their mean of 0.5.
  for (int us : {300, 700}) searches.latency.record(std::chrono::microseconds(us));
  phases[0].detail = {.node_cpu_s = 1.25, .hwm_mb = 80.5, .calls = {{format::kAddEpisodeCalls, adds}},
                      .started = start, .ended = start + std::chrono::seconds(2)};
  // A figure that could not be measured is recorded with its reason instead of a value, and the
  // report must then have no hwm_mb for this phase.
  phases[1].detail = {.missing = {{"hwm_mb", "cannot reset the peak mark"}},
                      .calls = {{format::kSearchCalls, searches}, {"search_edges", searches}},
                      .started = start + std::chrono::seconds(2), .ended = start + std::chrono::seconds(3)};
  RunRecord record;
  record.version = "v9";
  record.node = NodeBinary{.path = "/bin/node", .size_bytes = 1, .sha256 = "ab12"};
  // Built once and used twice, inside the detail document and on its own, so that the two
  // results_text values can be compared exactly.
  const std::string results = build_json(phases, 1ULL << 30);
  const std::string detail =
      build_detail(results, phases, {{start + std::chrono::milliseconds(500), 2048}}, start, record);

  auto run = report::parse_results(detail, "detail.json");
  ASSERT_TRUE(run) << run.error();
  auto plain = report::parse_results(results, "results.json");
  ASSERT_TRUE(plain);
  EXPECT_EQ(run->results_text, plain->results_text) << "one run, whichever file it is read from";
  const auto& ingest = run->phases.at("ingest").figures;
  EXPECT_EQ(ingest.at("node_cpu_s"), 1.25);
  EXPECT_EQ(ingest.at("hwm_mb"), 80.5);
  // The tolerances here and on the next line are one percent of the value: 0.01 of 1.0 and 0.09 of
  // 9.0.
  EXPECT_NEAR(ingest.at("add_episode_p50_ms"), 1.0, 0.01);
  EXPECT_NEAR(ingest.at("add_episode_p99_ms"), 9.0, 0.09);
  const auto& search = run->phases.at("search").figures;
  EXPECT_FALSE(search.contains("hwm_mb")) << "left out, not made up";
  EXPECT_NEAR(search.at("search_p50_ms"), 0.3, 0.0031);  // within 1 %
  ASSERT_TRUE(run->detail);
  // The sample of 2048 comes back as 2.0, so memory is divided by 1024 on the way.
  EXPECT_EQ(run->detail->timeline, (std::vector<std::pair<double, double>>{{0.5, 2.0}}));
  EXPECT_EQ(run->detail->spans.at(0).end_s, 2.0);
  EXPECT_EQ(run->detail->node_sha256, "ab12");
  EXPECT_EQ(run->detail->version, "v9");
  EXPECT_TRUE(run->detail->latency.at("search").contains("search_edges"));
}

// The restart's time read by the detail's finer probes is the one judged;
// the results file, read alone, keeps its own.
TEST(ResultsFormat, TheFinerTimeToServingIsJudged) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<Phase> phases = {{.name = "restart", .extras = {{"time_to_serving_ms", 500}}, .duration_s = 1}};
  // The same time is given twice with different values, 500 in the extras and 312 here, so the
  // figure read back shows which source won.
  phases[0].detail = {.started = start, .ended = start + std::chrono::seconds(1),
                      .counts = {{format::kEpisodicCommitted, 50}, {format::kTimeToServing, 312}}};
  const std::string results = build_json(phases, 1ULL << 30);
  auto run = report::parse_results(build_detail(results, phases, {}, start, RunRecord{}), "detail.json");
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->phases.at("restart").figures.at("time_to_serving_ms"), 312);
  auto plain = report::parse_results(results, "results.json");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->phases.at("restart").figures.at("time_to_serving_ms"), 500);
}

// A kind of call never timed (--queries 0) gives the report no latency to
// judge, rather than a percentile of nothing.
TEST(ResultsFormat, NoLatencyOfNoCalls) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<Phase> phases = {{.name = "search", .extras = {{"queries", 0}, {"total_hits", 0}}}};
  // The kind of call is listed but holds no samples, which tests an empty recording rather than an
  // absent key. The phase also starts and ends at the same instant.
  phases[0].detail = {.calls = {{format::kSearchCalls, CallStats{}}}, .started = start, .ended = start};
  auto run = report::parse_results(build_detail(build_json(phases, 1ULL << 30), phases, {}, start, RunRecord{}),
                                   "detail.json");
  ASSERT_TRUE(run) << run.error();
  // Matching on the ending covers whichever percentiles the report derives, without naming them.
  for (const auto& [figure, value] : run->phases.at("search").figures) {
    EXPECT_FALSE(figure.ends_with("_ms")) << figure << " = " << value;
  }
}

// Every field of the run record the report shows reaches it: what ran, on
// which machine, when, and under which valgrind tool.
TEST(ResultsFormat, TheReportReadsTheRunRecord) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<Phase> phases = {{.name = "ingest", .extras = {{"episodes", 5}}, .duration_s = 1}};
  phases[0].detail = {.started = start, .ended = start + std::chrono::seconds(1)};
  RunRecord record;
  record.version = "v9";
  record.node = NodeBinary{.path = "/opt/node", .size_bytes = 1, .sha256 = "ab12"};
  // Of the three load averages only the first, 0.5, is expected back as the load.
  record.host = {.kernel = "Linux 6.1", .cpu_model = "Xeon", .cores = 4, .memory_mb = 7936, .load_average = {0.5, 1, 2}};
  record.started = std::chrono::sys_days{std::chrono::December / 16 / 2026} + std::chrono::hours(11);
  record.enrich_poll = std::chrono::milliseconds(250);
  record.serving_probe = std::chrono::milliseconds(20);
  // The valgrind record is optional: emplace creates it, and the tool can be set through the arrow
  // only after that.
  record.valgrind.emplace().version = "valgrind-3.19.0";
  record.valgrind->tool = "massif";
  auto run = report::parse_results(build_detail(build_json(phases, 1ULL << 30), phases, {}, start, record), "run.json");
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(run->detail);
  const report::RunDetail& detail = *run->detail;
  EXPECT_EQ(detail.version, "v9");
  EXPECT_EQ(detail.node_path, "/opt/node");
  EXPECT_EQ(detail.node_sha256, "ab12");
  // The host line is the kernel followed by the machine line; the machine line checked next leaves
  // the kernel out.
  EXPECT_EQ(detail.host, "Linux 6.1 \u00b7 Xeon \u00b7 4 cores \u00b7 7936 MiB");
  EXPECT_EQ(detail.machine, "Xeon \u00b7 4 cores \u00b7 7936 MiB");
  EXPECT_EQ(detail.kernel, "Linux 6.1");
  EXPECT_EQ(detail.load, 0.5);
  EXPECT_EQ(detail.started_at, "2026-12-16T11:00:00Z");
  EXPECT_EQ(detail.valgrind, "valgrind-3.19.0");
  EXPECT_EQ(detail.valgrind_tool, "massif");
  // The two intervals differ in unit: 250 ms of enrich polling becomes 0.25 seconds, while the
  // serving probe stays 20 milliseconds.
  EXPECT_EQ(run->intervals.enrich_poll_s, 0.25);
  EXPECT_EQ(run->intervals.serving_probe_ms, 20);
}

// The call graph the harness cuts from a phase's profile reaches the report
// with its names and costs.
TEST(ResultsFormat, TheReportReadsTheCallGraph) {
  // The costs add up by hand: work is 8 of its own plus 990 in hash(int), or 998; start_thread is
  // 1 plus 998 plus 1 for tick, or 1000. The self costs 1, 8, 990 and 1 also sum to the stated
  // total.
  auto profile = parse_callgrind(
      "events: Ir\nfn=start_thread\n1 1\ncfn=work\ncalls=1 1\n1 998\ncfn=tick\ncalls=1 1\n1 1\n"
      "fn=work\n1 8\ncfn=hash(int)\ncalls=1 1\n1 990\nfn=hash(int)\n1 990\nfn=tick\n1 1\ntotals: 1000\n");
  ASSERT_TRUE(profile) << profile.error();
  const auto start = std::chrono::steady_clock::now();
  std::vector<Phase> phases = {{.name = "search", .extras = {{"queries", 50}}, .duration_s = 0.4}};
  phases[0].detail = {.instructions = *profile, .started = start, .ended = start + std::chrono::seconds(1)};
  const std::string detail = build_detail(build_json(phases, 1ULL << 30), phases, {}, start, RunRecord{});
  // This pins the layout of the text, indentation included, which parsing alone would not notice.
  // The entry holds name, self cost and inclusive cost.
  EXPECT_NE(detail.find("\n            [\"start_thread\",1,1000],\n"), std::string::npos) << "a line per entry:\n" << detail;

  auto run = report::parse_results(detail, "detail.json");
  ASSERT_TRUE(run) << run.error();
  const report::CallGraphRecord& graph = run->detail->call_graphs.at("search");
  std::vector<std::tuple<std::string, double, double>> functions;
  for (const report::GraphFunction& f : graph.functions) functions.emplace_back(f.name, f.self, f.inclusive);
  // Comparing vectors makes the order part of the check: here the functions run from the largest
  // inclusive cost to the smallest.
  EXPECT_EQ(functions, (std::vector<std::tuple<std::string, double, double>>{
                           {"start_thread", 1, 1000}, {"work", 8, 998}, {"hash(int)", 990, 990}, {"tick", 1, 1}}));
  std::vector<std::tuple<std::string, std::string, double>> calls;
  // A call names its two ends by index into graph.functions, so the names are looked up before
  // comparing. Reordering the functions without renumbering the calls would fail here.
  for (const report::GraphCall& c : graph.calls) {
    calls.emplace_back(graph.functions[c.caller].name, graph.functions[c.callee].name, c.instructions);
  }
  // The call to tick comes before the one to work, although the profile lists work first and it
  // costs far more.
  EXPECT_EQ(calls, (std::vector<std::tuple<std::string, std::string, double>>{
                       {"start_thread", "tick", 1}, {"start_thread", "work", 998}, {"work", "hash(int)", 990}}));
}

// The load phase: its latency from when each call was due is judged, the
// one from each send only drawn; its rate is a setting of the run.
TEST(ResultsFormat, TheReportReadsTheLoadPhase) {
  CallStats corrected, uncorrected;
  // The slowest call is 250 ms here and 3 ms in the other set, so a p99 taken from the wrong set
  // cannot pass.
  for (int ms : {2, 2, 250}) corrected.latency.record(std::chrono::milliseconds(ms));
  for (int ms : {2, 2, 3}) uncorrected.latency.record(std::chrono::milliseconds(ms));
  const auto start = std::chrono::steady_clock::now();
  // The achieved rate is 199 in the extras but 199.5 in the load detail; the check on achieved_rps
  // expects the finer one.
  std::vector<Phase> phases = {
      {.name = "load",
       .extras = {{format::kLoadRate, 200}, {"calls_sent", 400}, {"calls_failed", 0}, {"achieved_rps", 199}},
       .duration_s = 2.1},
  };
  phases[0].detail = {.node_cpu_s = 0.5,
                      .calls = {{format::kSearchCalls, corrected},
                                {format::kSearchUncorrected, uncorrected}},
                      .started = start,
                      .ended = start + std::chrono::seconds(2),
                      .load = LoadDetail{.rate_rps = 200, .achieved_rps = 199.5, .answered_per_second = {200, 199}}};
  const std::string results = build_json(phases, 1ULL << 30);
  auto run = report::parse_results(build_detail(results, phases, {}, start, RunRecord{}), "load.json");
  ASSERT_TRUE(run) << run.error();
  const auto& load = run->phases.at("load").figures;
  EXPECT_NEAR(load.at("search_p99_ms"), 250, 2.5) << "from when each call was due";
  // The exact size is the guard: one more figure, such as an uncorrected percentile, would break
  // it. Adding a judged figure to this phase means changing the count.
  EXPECT_EQ(load.size(), 6u) << "peak, end, duration, node CPU, search p50 and p99: nothing uncorrected is judged";
  EXPECT_NEAR(run->detail->latency.at("load").at("search_uncorrected").at("p99_ms"), 3, 0.03);
  EXPECT_EQ(run->detail->achieved_rps, 199.5);
  EXPECT_EQ(run->detail->answered_per_second, (std::vector<double>{200, 199}));
  EXPECT_EQ(report::settings_of(*run).at("rate_rps"), "200") << "runs at other rates are unlike runs";
  // This run has no episodes or queries setting, so the suffix drops those parts and gains the
  // rate.
  EXPECT_EQ(report::series_suffix(*run), "@budget1024-rps200");
}

}  // namespace
}  // namespace kestrova
