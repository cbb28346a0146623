#include "report/compare.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "report_fixtures.h"

namespace kestrova::report {
namespace {

using testing::RunShape;
using testing::set_of;

// `runs` runs of `shape` whose search failed in the first `failed`.
std::vector<RunFile> search_failing(int runs, int failed, RunShape shape = {}) {
  std::vector<RunFile> out = set_of(runs, shape);
  for (int i = 0; i < failed; ++i) out[static_cast<size_t>(i)].phases["search"].failed = true;
  return out;
}

const CompareRow* row_of(const Comparison& c, const std::string& phase, const std::string& figure) {
  for (const CompareRow& row : c.rows) {
    if (row.phase == phase && row.figure == figure) return &row;
  }
  return nullptr;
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
    EXPECT_EQ(!result.regressions.empty(), c.regression) << c.what;
  }
}

TEST(Compare, RegressionsAreNamed) {
  Comparison result = compare(set_of(5, {}), set_of(5, {.ingest_s = 12, .search_failed = true}), Rules{});
  ASSERT_EQ(result.regressions.size(), 2u);
  EXPECT_EQ(result.regressions[0].line, "ingest duration_s +19.6 % (p 0.008)");
  EXPECT_EQ(result.regressions[0].change, "duration +19.6 %");
  EXPECT_EQ(result.regressions[1].line, "search failed in 5 of 5 new runs, 0 of 5 base runs");
  EXPECT_EQ(result.regressions[1].phase, "search");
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
  EXPECT_TRUE(result.regressions.empty());
}

TEST(Compare, TooFewRunsASideIsNoVerdict) {
  Comparison result = compare(set_of(3, {}), set_of(3, {.ingest_peak_mb = 224}), Rules{});
  EXPECT_TRUE(result.no_verdict);
  EXPECT_TRUE(result.regressions.empty());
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

// Ten runs in which the new side holds ranks `new_ranks` (1 the smallest) of
// a figure, everything else alike: the same split of a results-file figure
// (ingest duration) and of a detail figure (ingest node CPU).
std::pair<std::vector<RunFile>, std::vector<RunFile>> split(std::initializer_list<int> new_ranks) {
  std::vector<RunFile> base, next;
  for (int rank = 1; rank <= 10; ++rank) {
    const bool is_new = std::find(new_ranks.begin(), new_ranks.end(), rank) != new_ranks.end();
    RunShape shape{.ingest_s = 10.0 + rank, .timestamp = 1700000000 + rank, .detail = true,
                   .ingest_cpu_s = 1.0 + 0.1 * rank};
    (is_new ? next : base).push_back(testing::run_of(shape));
  }
  return {base, next};
}

// A dozen detail figures alarming at alpha each would alarm in about one
// same-node comparison of six; sharing alpha keeps them to one figure's
// chance. A results-file figure keeps its own alpha.
TEST(Compare, DetailFiguresShareTheSignificanceLevel) {
  struct Case {
    std::initializer_list<int> new_ranks;
    double p;  // two-sided, exact
    Verdict duration, node_cpu;
  };
  const Case cases[] = {
      {{6, 7, 8, 9, 10}, 0.008, Verdict::kRegressed, Verdict::kRegressed},  // every new run worse
      {{5, 7, 8, 9, 10}, 0.016, Verdict::kRegressed, Verdict::kSame},
      {{4, 7, 8, 9, 10}, 0.032, Verdict::kRegressed, Verdict::kSame},
  };
  for (const Case& c : cases) {
    const auto [base, next] = split(c.new_ranks);
    const Comparison result = compare(base, next, {});
    const CompareRow* duration = row_of(result, "ingest", "duration_s");
    const CompareRow* node_cpu = row_of(result, "ingest", "node_cpu_s");
    ASSERT_TRUE(duration && node_cpu);
    EXPECT_NEAR(*node_cpu->p, c.p, 0.001);
    EXPECT_EQ(duration->verdict, c.duration) << c.p;
    EXPECT_EQ(node_cpu->verdict, c.node_cpu) << c.p;
  }
  // Eight detail figures in these runs: each is judged at 2 * 0.05 / 8.
  EXPECT_DOUBLE_EQ(detail_alpha({}, 8), 0.0125);
  EXPECT_DOUBLE_EQ(detail_alpha({}, 0), 0.05);
}

}  // namespace
}  // namespace kestrova::report
