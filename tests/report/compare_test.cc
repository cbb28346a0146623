#include "report/judge/compare.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "report/model/model.h"
#include "report/render/html/html.h"
#include "report/render/markdown/markdown.h"
#include "report/render/text.h"
#include "report/words/words.h"
#include "report_fixtures.h"

namespace kestrova::report {
namespace {

using ::testing::HasSubstr;
using testing::row_of;
using testing::RunShape;
using testing::set_of;

// `runs` runs of `shape` whose search failed in the first `failed`.
std::vector<RunFile> search_failing(int runs, int failed, RunShape shape = {}) {
  std::vector<RunFile> out = set_of(runs, shape);
  for (int i = 0; i < failed; ++i) out[static_cast<size_t>(i)].phases["search"].failed = true;
  return out;
}

// The rows of `comparison` that regressed.
std::vector<const CompareRow*> regressed(const Comparison& comparison) {
  std::vector<const CompareRow*> rows;
  for (const CompareRow& row : comparison.rows) {
    if (row.verdict == Verdict::kRegressed) rows.push_back(&row);
  }
  return rows;
}

// What the text output says of each regression, "REGRESSION: " left out.
std::vector<std::string> regression_lines(const ReportModel& model) {
  constexpr std::string_view kPrefix = "REGRESSION: ";
  std::vector<std::string> lines;
  const std::string text = verdict_lines(model);
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    if (const std::string_view line(text.data() + at, end - at); line.starts_with(kPrefix)) {
      lines.emplace_back(line.substr(kPrefix.size()));
    }
    at = end + 1;
  }
  return lines;
}

TEST(Compare, VerdictTable) {
  struct Case {
    const char* what;
    std::vector<RunFile> base, next;
    std::string phase, figure;
    Verdict verdict;
    bool regression;  // the comparison as a whole
  };
  const Case cases[] = {
      {"identical sets", set_of(5, {}), set_of(5, {}), "ingest", "duration_s", Verdict::kSame, false},
      {"+20 % at 5 a side", set_of(5, {}), set_of(5, {.ingest_s = 12}), "ingest", "duration_s", Verdict::kRegressed,
       true},
      {"-20 % at 5 a side", set_of(5, {.ingest_s = 12}), set_of(5, {}), "ingest", "duration_s", Verdict::kImproved,
       false},
      // 10.0-10.4 against 10.5-10.9: every new run slower, but only +5 %.
      {"significant change under the threshold", set_of(5, {}), set_of(5, {.ingest_s = 10.5}), "ingest",
       "duration_s", Verdict::kSame, false},
      {"3 a side", set_of(3, {}), set_of(3, {.ingest_s = 20}), "ingest", "duration_s", Verdict::kTooFewRuns, false},
      {"3 a side, every new search failed", set_of(3, {}), search_failing(3, 3), "search", "failed",
       Verdict::kTooFewRuns, false},
      // 0.28 s to 0.30 s is the 20 ms floor exactly, though not in binary.
      {"a change of exactly the floor", set_of(5, {.ingest_s = 0.28}, 0), set_of(5, {.ingest_s = 0.30}, 0), "ingest",
       "duration_s", Verdict::kRegressed, true},
      // The enrich wait counts every 3 s: 3.05 against 0.02 is one tick.
      {"enrich one poll apart", set_of(5, {.enrich_s = 3.05}), set_of(5, {.enrich_s = 0.02}), "enrich", "duration_s",
       Verdict::kSame, false},
      {"enrich two polls apart", set_of(5, {.enrich_s = 0.02}), set_of(5, {.enrich_s = 6.05}), "enrich", "duration_s",
       Verdict::kRegressed, true},
      {"time to serving one probe apart", set_of(5, {.time_to_serving_ms = 400}),
       set_of(5, {.time_to_serving_ms = 650}), "restart", "time_to_serving_ms", Verdict::kSame, false},
      {"time to serving two probes apart", set_of(5, {.time_to_serving_ms = 400}),
       set_of(5, {.time_to_serving_ms = 900}), "restart", "time_to_serving_ms", Verdict::kRegressed, true},
      // +10 % of 10 MiB is 1 MiB: below the 2 MiB floor.
      {"memory change under 2 MiB", set_of(5, {.ingest_peak_mb = 10}), set_of(5, {.ingest_peak_mb = 11}), "ingest",
       "peak_rss_mb", Verdict::kSame, false},
      {"memory change over 2 MiB", set_of(5, {.ingest_peak_mb = 100}), set_of(5, {.ingest_peak_mb = 164}), "ingest",
       "peak_rss_mb", Verdict::kRegressed, true},
      {"counter change", set_of(5, {}), set_of(5, {.total_hits = 380}), "search", "total_hits", Verdict::kChanged,
       false},
      {"phase failed only in the new set", set_of(5, {}), set_of(5, {.search_failed = true}), "search", "failed",
       Verdict::kRegressed, true},
      {"phase failed in both sets", set_of(5, {.search_failed = true}), set_of(5, {.search_failed = true}), "search",
       "failed", Verdict::kSame, false},
      {"a flaky base and a new side that always fails", search_failing(5, 1), search_failing(5, 5), "search",
       "failed", Verdict::kRegressed, true},
      {"one new failure is no evidence", set_of(5, {}), search_failing(5, 1), "search", "failed", Verdict::kSame,
       false},
      // Fisher's one-sided p for 0 of 10 against 6 of 10 is 0.0054.
      {"failing far more often", set_of(10, {}), search_failing(10, 6), "search", "failed", Verdict::kRegressed, true},
      {"failing less often", search_failing(10, 6), search_failing(10, 0), "search", "failed", Verdict::kImproved,
       false},
      {"a phase gone from the new runs", set_of(5, {}), set_of(5, {.with_search = false}), "search", "failed",
       Verdict::kRegressed, true},
  };
  for (const Case& c : cases) {
    Comparison result = compare(c.base, c.next, Rules{});
    const CompareRow* row = row_of(result, c.phase, c.figure);
    ASSERT_NE(row, nullptr) << c.what;
    EXPECT_EQ(verdict_text(row->verdict), verdict_text(c.verdict)) << c.what;
    EXPECT_EQ(!regressed(result).empty(), c.regression) << c.what;
  }
}


// A figure read off a clock is judged at the step its runs recorded (the
// coarsest when they differ); a plain results file records none and is read
// at the harness's standard 3 s poll and 250 ms probe.
TEST(Compare, ClockStepsAreTheOnesTheRunsRecorded) {
  struct Case {
    const char* what;
    std::vector<RunFile> base, next;
    std::string phase, figure;
    Verdict verdict;
  };
  const RunShape fast{.detail = true, .enrich_poll_ms = 50, .serving_probe_ms = 20};
  auto with = [](RunShape shape, auto change) {
    change(shape);
    return set_of(5, shape);
  };
  auto enrich_s = [](double s) { return [s](RunShape& r) { r.enrich_s = s; }; };
  auto serving_ms = [](int ms) { return [ms](RunShape& r) { r.time_to_serving_ms = ms; }; };
  const Case cases[] = {
      {"enrich 1 s longer in plain files", with({}, enrich_s(3)), with({}, enrich_s(4)), "enrich", "duration_s",
       Verdict::kSame},
      {"enrich 1 s longer, polled every 50 ms", with(fast, enrich_s(3)), with(fast, enrich_s(4)), "enrich",
       "duration_s", Verdict::kRegressed},
      {"enrich 1 s longer, one side in plain files", with({}, enrich_s(3)), with(fast, enrich_s(4)), "enrich",
       "duration_s", Verdict::kSame},
      {"enrich two standard polls longer, polled every 10 s",
       with({.detail = true, .enrich_poll_ms = 10000}, enrich_s(0.02)),
       with({.detail = true, .enrich_poll_ms = 10000}, enrich_s(6.05)), "enrich", "duration_s", Verdict::kSame},
      {"serving 100 ms later in plain files", with({}, serving_ms(400)), with({}, serving_ms(500)), "restart",
       "time_to_serving_ms", Verdict::kSame},
      {"serving 100 ms later, probed every 20 ms", with(fast, serving_ms(400)), with(fast, serving_ms(500)), "restart",
       "time_to_serving_ms", Verdict::kRegressed},
  };
  for (const Case& c : cases) {
    const Comparison result = compare(c.base, c.next, Rules{});
    const CompareRow* row = row_of(result, c.phase, c.figure);
    ASSERT_NE(row, nullptr) << c.what;
    EXPECT_EQ(row->verdict, c.verdict) << c.what << ": " << verdict_text(row->verdict);
  }
}
TEST(Compare, RegressionsAreNamed) {
  const ReportModel model = build_model(set_of(5, {}), set_of(5, {.ingest_s = 12, .search_failed = true}), Rules{});
  // The failures first.
  EXPECT_THAT(regression_lines(model), ::testing::ElementsAre("search failed in 5 of 5 new runs, 0 of 5 base runs",
                                                              "ingest duration_s +19.6 % (p 0.008)"));
  ASSERT_EQ(regression_count(model), 2u);
  ASSERT_EQ(model.regressions.size(), 2u);
  EXPECT_EQ(regression_text(model.regressions[0].regressions[0].row), "duration +19.6 %");
  EXPECT_EQ(model.regressions[1].phase, "search");
}

TEST(Compare, OneSampleFiguresAreShownNotJudged) {
  // The restart's end RSS is one reading: +77 % across identical runs is noise.
  auto base = set_of(5, {});
  auto next = set_of(5, {});
  for (RunFile& run : next) run.phases["restart"].figures["end_rss_mb"] = 71;
  Comparison result = compare(base, next, Rules{});
  const CompareRow* row = row_of(result, "restart", "end_rss_mb");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->verdict, Verdict::kNotJudged);
  EXPECT_NEAR(*row->change_pct, 77.5, 0.1);
  EXPECT_TRUE(regressed(result).empty());
}

TEST(Compare, TooFewRunsASideIsNoVerdict) {
  Comparison result = compare(set_of(3, {}), set_of(3, {.ingest_peak_mb = 224}), Rules{});
  EXPECT_TRUE(result.no_verdict);
  EXPECT_TRUE(regressed(result).empty());
  EXPECT_EQ(no_verdict_text(result), "no verdict: 3 base and 3 new runs; 4 a side are needed");
}

TEST(Compare, ZeroBaseMedianHasNoPercentage) {
  auto base = set_of(5, {.ingest_peak_mb = 0});
  auto next = set_of(5, {.ingest_peak_mb = 30});
  Comparison result = compare(base, next, Rules{});
  const CompareRow* row = row_of(result, "ingest", "peak_rss_mb");
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->change_pct);
  EXPECT_EQ(row->verdict, Verdict::kRegressed);
}

TEST(Compare, FailedPhasesAreLeftOutOfTheFigures) {
  // A failed phase's numbers describe a failure, not the node's cost.
  auto next = set_of(5, {.search_failed = true});
  EXPECT_TRUE(values_of(next, "search", "duration_s").empty());
  EXPECT_EQ(values_of(next, "ingest", "duration_s").size(), 5u);
}

TEST(Summary, RowsInRunOrderWithFailures) {
  std::vector<RunFile> runs = set_of(4, {});
  runs.push_back(testing::run_of({.search_failed = true}));
  std::vector<SummaryRow> rows = summarize(runs);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().phase, "ingest");
  EXPECT_EQ(rows.front().figure, "peak_rss_mb");
  EXPECT_EQ(rows.back().phase, "restart");
  for (const SummaryRow& row : rows) {
    if (row.phase == "search") {
      EXPECT_EQ(row.runs.failed, 1u);
      EXPECT_EQ(row.spread.n, 4u);
    }
    if (row.phase == "ingest" && row.figure == "duration_s") {
      // 10.0, 10.1, 10.2, 10.3 and the fifth run's 10.0.
      EXPECT_NEAR(row.spread.median, 10.1, 1e-9);
      EXPECT_NEAR(row.spread.min, 10.0, 1e-9);
      EXPECT_NEAR(row.spread.max, 10.3, 1e-9);
      EXPECT_EQ(row.spread.n, 5u);
    }
  }
}

TEST(Compare, PhasesComeInTheOrderARunMakesThem) {
  RunFile run = testing::run_of({});
  run.phases["load"] = run.phases.at("search");
  run.phases["warmup"] = run.phases.at("search");  // a phase the report does not know goes last
  const std::vector<RunFile> runs{run};
  EXPECT_EQ(phase_order({&runs}), (std::vector<std::string>{"ingest", "enrich", "search", "load", "restart", "warmup"}));
}

// The rule end to end on bare values: spreads, exact p and noise.
Verdict judge_values(const std::vector<double>& base, const std::vector<double>& next, const FigureInfo& info,
                     const Rules& rules = {}) {
  return judge(spread(base), spread(next), mann_whitney_p(base, next), difference_noise(base, next), info, rules).verdict;
}

// A figure is held to its own noise, not to the number of figures beside it.
TEST(Compare, NoiseDecidesHowLargeAChangeMustBe) {
  const FigureInfo hwm = figure_info("ingest", "hwm_mb");
  const FigureInfo p99 = figure_info("search", "search_p99_ms");
  const FigureInfo instructions{.name = "instructions", .decimals = 0, .threshold = 0.01};
  struct Case {
    const char* what;
    std::vector<double> base, next;
    FigureInfo info;
    Verdict verdict;
  };
  const Case cases[] = {
      // The exact peak tripled, varying 0.5 %: 4 runs a side are enough.
      {"a precise figure, 4 a side", {28.7, 28.8, 28.9, 28.8}, {93.0, 93.1, 93.3, 92.9}, hwm, Verdict::kRegressed},
      {"the same, improved", {93.0, 93.1, 93.3, 92.9}, {28.7, 28.8, 28.9, 28.8}, hwm, Verdict::kImproved},
      // Every new run worse and +32 %, but the runs vary by 10-20 %: a
      // difference of 3 ms is under 4 standard errors (0.84 ms each).
      {"a noisy figure, separated, within its noise", {8, 9, 10, 11}, {11.5, 12, 13, 14}, p99, Verdict::kSame},
      {"the same figure, far beyond its noise", {8, 9, 10, 11}, {15, 16, 17, 18}, p99, Verdict::kRegressed},
      // A count judged at 1 %, varying 0.3 %: +2 % at 5 a side regresses.
      {"a 1 % figure, +2 %", {1000000, 1003000, 997000, 1001000, 999000}, {1020000, 1023000, 1017000, 1021000, 1019000},
       instructions, Verdict::kRegressed},
      {"a 1 % figure, +0.8 %", {1000000, 1003000, 997000, 1001000, 999000}, {1008000, 1011000, 1005000, 1009000, 1007000},
       instructions, Verdict::kSame},
      {"a 1 % figure, 4 a side", {1000000, 1003000, 997000, 1001000}, {1020000, 1023000, 1017000, 1021000},
       instructions, Verdict::kRegressed},
      // All values alike on each side: no noise, the other gates decide.
      {"no spread at all", {10, 10, 10, 10}, {20, 20, 20, 20}, hwm, Verdict::kRegressed},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict_text(judge_values(c.base, c.next, c.info)), verdict_text(c.verdict)) << c.what;
  // The figure's own threshold wins over the rules' one, in both directions.
  const std::vector<double> base{1000, 1001, 999, 1000, 1000}, plus_three{1030, 1031, 1029, 1030, 1030};
  EXPECT_EQ(judge_values(base, plus_three, instructions, {.threshold = 0.05}), Verdict::kRegressed);
  EXPECT_EQ(judge_values(base, plus_three, FigureInfo{.name = "x", .threshold = 0.05}, {.threshold = 0.01}),
            Verdict::kSame);
}

// A change the test finds but a gate holds is "~" with that gate named, in
// every output's verdict cell.
TEST(Compare, AChangeTheTestFindsNamesTheGateThatHeldIt) {
  const FigureInfo p99 = figure_info("search", "search_p99_ms");
  const FigureInfo duration = figure_info("ingest", "duration_s");
  const FigureInfo serving{.name = "time_to_serving_ms", .floor = 20, .resolution = 250};
  struct Case {
    const char* what;
    std::vector<double> base, next;
    FigureInfo info;
    std::vector<Gate> held_by;
    std::string cell;
  };
  const Case cases[] = {
      // Every new run above every base run, +29 %: 0.328 ms against a gate of 0.800 ms.
      {"noise", {0.9, 1.0, 1.119, 1.25, 1.35}, {1.36, 1.40, 1.447, 1.9, 2.3}, p99, {Gate::kNoise}, "~ (noise)"},
      {"floor and threshold", {10.00, 10.00, 10.00, 10.00, 10.00}, {10.01, 10.01, 10.01, 10.01, 10.01}, duration,
       {Gate::kThreshold, Gate::kFloor}, "~ (threshold, floor)"},
      {"threshold", {10.0, 10.1, 10.2, 10.1, 10.0}, {10.3, 10.4, 10.5, 10.4, 10.3}, duration, {Gate::kThreshold},
       "~ (threshold)"},
      // One probe step later: two readings either side of a tick.
      {"clock step", {400, 400, 401, 400, 400}, {650, 650, 651, 650, 650}, serving, {Gate::kClockStep},
       "~ (clock step)"},
      {"no change the test finds", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 6}, p99, {}, "~"},
  };
  for (const Case& c : cases) {
    const Judgement judged = judge(spread(c.base), spread(c.next), mann_whitney_p(c.base, c.next),
                                   difference_noise(c.base, c.next), c.info, Rules{});
    EXPECT_EQ(judged.verdict, Verdict::kSame) << c.what;
    EXPECT_EQ(judged.held_by, c.held_by) << c.what;
    const CompareRow row{.figure = std::string(c.info.name), .verdict = judged.verdict, .held_by = judged.held_by};
    EXPECT_EQ(cells_of(row).verdict, c.cell) << c.what;
  }
}

TEST(Compare, EveryOutputNamesTheGate) {
  std::vector<RunFile> base, next;
  for (double p99 : {0.9, 1.0, 1.119, 1.25, 1.35}) base.push_back(testing::run_of({.detail = true, .search_p99_ms = p99}));
  for (double p99 : {1.36, 1.40, 1.447, 1.9, 2.3}) next.push_back(testing::run_of({.detail = true, .search_p99_ms = p99}));
  const ReportModel model = build_model(base, next, Rules{});
  EXPECT_THAT(comparison_table(*model.comparison),
              HasSubstr("1.119 \u00b1 20%       1.447 \u00b1 32%    +29.3 %   0.008  ~ (noise)\n"));
  EXPECT_THAT(markdown_summary(model, {}),
              HasSubstr("| search | search\\_p99\\_ms (ms) | 1.119 \u00b1 20% | 1.447 \u00b1 32% | +29.3 % | 0.008 | \\~ (noise) |"));
  EXPECT_THAT(html_report(model), HasSubstr("<td>0.008</td><td class=\"same\">~ (noise)</td>"));
}

// The promise to a same-node comparison, by simulation: sets drawn from one
// distribution regress by chance rarely enough that a dozen figures alarm
// together in under one comparison of twenty; a shift of ten times the
// spread's scale is still found at 4 runs a side.
TEST(Compare, SameDistributionRarelyRegresses) {
  const FigureInfo figure{.name = "x", .decimals = 6};
  struct Case {
    const char* what;
    size_t runs;
    bool heavy_tailed;
  };
  const Case cases[] = {{"4 a side, normal", 4, false}, {"5 a side, normal", 5, false},
                        {"4 a side, log-normal", 4, true}, {"5 a side, log-normal", 5, true}};
  for (const Case& c : cases) {
    std::mt19937_64 random(25);
    std::normal_distribution<double> normal(0, 1);
    // Around 100 with a scale of 10, so that the 5 % threshold is not what
    // holds a false alarm back.
    auto draw = [&](double shift) {
      const double x = normal(random);
      return 100 + 10 * (c.heavy_tailed ? std::exp(x) : x) + shift;
    };
    auto set = [&](double shift) {
      std::vector<double> values;
      for (size_t i = 0; i < c.runs; ++i) values.push_back(draw(shift));
      return values;
    };
    constexpr int kTrials = 4000;
    int alarms = 0, found = 0;
    for (int i = 0; i < kTrials; ++i) {
      const std::vector<double> base = set(0);
      if (judge_values(base, set(0), figure) == Verdict::kRegressed) ++alarms;
      if (judge_values(base, set(100), figure) == Verdict::kRegressed) ++found;
    }
    EXPECT_LT(alarms, kTrials / 200) << c.what;  // under 0.5 %
    EXPECT_GT(found, kTrials * 9 / 10) << c.what;
  }
}


// `runs` runs with --instructions of `shape`, each counting 0.02 % more in
// ingest than the one before (the spread of real counts), the first
// `shape.ingest_instructions`.
std::vector<RunFile> counted(int runs, RunShape shape) {
  shape.detail = true;
  shape.valgrind = true;
  std::vector<RunFile> out;
  const double first = shape.ingest_instructions;
  for (int i = 0; i < runs; ++i) {
    shape.ingest_instructions = first * (1 + 0.0002 * i);
    shape.ingest_s = 10 + 0.1 * i;
    out.push_back(testing::run_of(shape));
  }
  return out;
}

// Counts vary well under 1 % from run to run, so 1 % is their threshold,
// whatever --threshold says; and four counted phases must still let one
// regress at 5 runs a side.
TEST(Compare, InstructionCountsAreJudgedAtOnePercent) {
  struct Case {
    const char* what;
    std::vector<RunFile> base, next;
    Rules rules;
    Verdict verdict;
  };
  const Case cases[] = {
      {"+1.8 % at 5 a side", counted(5, {}), counted(5, {.ingest_instructions = 509e6}), {}, Verdict::kRegressed},
      {"+1.8 % with --threshold 10", counted(5, {}), counted(5, {.ingest_instructions = 509e6}), {.threshold = 0.10},
       Verdict::kRegressed},
      {"+0.8 %: every run more, but under 1 %", counted(5, {}), counted(5, {.ingest_instructions = 504e6}), {},
       Verdict::kSame},
      {"-2 %", counted(5, {}), counted(5, {.ingest_instructions = 490e6}), {}, Verdict::kImproved},
      // Spread 0.8 % a side: the largest base run counts more than the
      // smallest new one (p 0.016).
      {"+1.2 %, the sides overlapping by one run", counted(5, {.ingest_instructions = 500e6}),
       [] {
         auto runs = counted(5, {.ingest_instructions = 506e6});
         runs[0].phases["ingest"].figures["node_instructions"] = 500.3e6;
         return runs;
       }(),
       {}, Verdict::kRegressed},
  };
  for (const Case& c : cases) {
    const Comparison result = compare(c.base, c.next, c.rules);
    const CompareRow* row = row_of(result, "ingest", "node_instructions");
    ASSERT_NE(row, nullptr) << c.what;
    EXPECT_EQ(verdict_text(row->verdict), verdict_text(c.verdict)) << c.what << " p " << row->p.value_or(-1);
  }
}

TEST(Compare, UnderValgrindOnlyTheCountsAreJudged) {
  // Everything valgrind distorts doubles; the counts stay.
  const RunShape slower{.ingest_peak_mb = 200, .ingest_cpu_s = 2.0, .ingest_hwm_mb = 240, .add_episode_p99_ms = 10,
                        .search_p50_ms = 4};
  for (const bool base_under_valgrind : {true, false}) {
    auto base = base_under_valgrind ? counted(5, {}) : set_of(5, {.detail = true});
    const Comparison result = compare(base, counted(5, slower), {});
    EXPECT_TRUE(regressed(result).empty()) << comparison_table(result);
    for (const char* figure : {"peak_rss_mb", "duration_s", "node_cpu_s", "hwm_mb", "add_episode_p99_ms"}) {
      const CompareRow* row = row_of(result, "ingest", figure);
      ASSERT_NE(row, nullptr) << figure;
      EXPECT_EQ(row->verdict, Verdict::kNotJudged) << figure;
      EXPECT_EQ(row->not_judged, "under a profiler") << figure;
    }
    EXPECT_EQ(row_of(result, "restart", "end_rss_mb")->not_judged, "one sample");
    EXPECT_THAT(comparison_table(result), HasSubstr("not judged (under a profiler)"));
  }
}

// The regression line says which functions the instructions went to,
// matched by name, the largest change first.
TEST(Compare, RegressedCountsSayWhereTheInstructionsWent) {
  const std::vector<std::pair<std::string, double>> before = {
      {"refnode::Store::add_episode(std::string const&)", 300e6}, {"memcpy", 150e6}, {"absl::Mutex::Lock()", 50e6}};
  auto after = before;
  after.insert(after.begin() + 1, {"refnode::hash_rounds(std::string_view, int)", 9e6});
  after.back().second = 50.5e6;
  const ReportModel model = build_model(
      counted(5, {.ingest_functions = before}),
      counted(5, {.search_failed = true, .ingest_instructions = 509e6, .ingest_functions = after}), {});
  // Only the count says where its instructions went.
  EXPECT_THAT(regression_lines(model),
              ::testing::ElementsAre("search failed in 5 of 5 new runs, 0 of 5 base runs",
                                     "ingest node_instructions +1.8 % (p 0.008): +9.00 M "
                                     "refnode::hash_rounds(std::string_view, int) (+1.8 %), "
                                     "+0.50 M absl::Mutex::Lock() (+0.1 %)"));
  ASSERT_EQ(regression_count(model), 2u);
  EXPECT_EQ(regression_text(model.regressions[0].regressions[0].row), "instructions +1.8 %");
  EXPECT_TRUE(model.regressions[1].regressions[0].functions.empty());
}

}  // namespace
}  // namespace kestrova::report
