// A failed run is never a change: a side without a value shows none, the
// phases after a failure are not judged, and every output names the
// failures first.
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
using ::testing::Not;
using testing::dying_node_set;
using testing::row_of;
using testing::set_of;

// The line of `table` that starts with `phase` and then `figure`.
std::string line_of(const std::string& table, const std::string& phase, const std::string& figure) {
  for (size_t at = 0; at < table.size();) {
    const size_t end = std::min(table.find('\n', at), table.size());
    const std::string line = table.substr(at, end - at);
    if (line.starts_with(phase + " ") && line.find(" " + figure + " ") != std::string::npos) return line;
    at = end + 1;
  }
  return "(no line of " + phase + " " + figure + " in)\n" + table;
}

TEST(FailedRuns, ASideWithoutAValueShowsWhyAndNoChange) {
  const Comparison c = compare(set_of(4, {}), dying_node_set(4), Rules{});
  struct Case {
    const char* phase;
    const char* figure;
    std::string_view next_absent;
  };
  const Case cases[] = {
      {"ingest", "peak_rss_mb", kNoPassingRun},   {"ingest", "episodes", kNoPassingRun},
      {"enrich", "duration_s", kNoPassingRun},    {"search", "total_hits", kNoPassingRun},
      // The relaunch passed, on half the data: no change is drawn from it.
      {"restart", "peak_rss_mb", kAfterFailure},  {"restart", "duration_s", kAfterFailure},
      {"restart", "time_to_serving_ms", kAfterFailure},
  };
  const std::string table = comparison_table(c);
  for (const Case& k : cases) {
    const CompareRow* row = row_of(c, k.phase, k.figure);
    ASSERT_NE(row, nullptr) << k.phase << " " << k.figure;
    EXPECT_EQ(row->next_absent, k.next_absent) << k.phase << " " << k.figure;
    EXPECT_TRUE(row->base_absent.empty()) << k.phase << " " << k.figure;
    EXPECT_FALSE(row->change_pct) << k.phase << " " << k.figure;
    EXPECT_FALSE(row->p) << k.phase << " " << k.figure;
    EXPECT_EQ(row->verdict, Verdict::kNotJudged) << k.phase << " " << k.figure;
    const std::string line = line_of(table, k.phase, k.figure);
    EXPECT_THAT(line, HasSubstr(std::string(k.next_absent))) << k.figure;
    EXPECT_THAT(line, HasSubstr("not judged (" + std::string(k.next_absent) + ")"));
    EXPECT_THAT(line, Not(HasSubstr(" %"))) << "no change";
  }
  // Only the failures regress.
  for (const CompareRow& row : c.rows) {
    if (row.verdict == Verdict::kRegressed || row.verdict == Verdict::kImproved) {
      EXPECT_EQ(row.figure, kFailedRow) << row.phase << " " << row.figure;
    }
  }
}

// A run in which an earlier phase failed does not count for a later one,
// while the runs that went well still do.
TEST(FailedRuns, OnlyTheRunsThatDidTheSameWorkAreCompared) {
  std::vector<RunFile> next = set_of(5, {.time_to_serving_ms = 900});
  next[0].phases.at("ingest").failed = true;
  next[0].phases.at("restart").figures.at("time_to_serving_ms") = 100;  // on half the data
  const Comparison c = compare(set_of(5, {}), next, Rules{});
  const CompareRow* serving = row_of(c, "restart", "time_to_serving_ms");
  ASSERT_NE(serving, nullptr);
  EXPECT_EQ(serving->next.n, 4u);
  EXPECT_EQ(serving->next.min, 900);
  EXPECT_EQ(serving->verdict, Verdict::kRegressed);
  // The table of one set still shows every run's value.
  const ReportModel model = build_model(set_of(5, {}), next, Rules{});
  EXPECT_EQ(find_figure(model.phases.back(), "time_to_serving_ms")->sides[1].n, 5u);
}

TEST(FailedRuns, EveryOutputNamesTheFailuresFirst) {
  const ReportModel model = build_model(set_of(4, {}), dying_node_set(4), Rules{});
  const std::string failures = "ingest, enrich and search failed in 4 of 4 new runs";
  const std::string lines = verdict_lines(model);
  EXPECT_TRUE(lines.starts_with("\n" + failures + "\nREGRESSION: ingest failed in 4 of 4 new runs")) << lines;
  EXPECT_THAT(lines, HasSubstr("\n3 regressions\n"));
  const std::string markdown = markdown_summary(model, {});
  EXPECT_TRUE(markdown.starts_with("### kestrova: " + failures + "; 3 regressions\n")) << markdown;
  EXPECT_THAT(markdown, Not(HasSubstr("improved")));
  const std::string page = html_report(model);
  EXPECT_THAT(page, HasSubstr("<div class=\"headline bad\">Ingest, enrich and search failed in 4 of 4 new runs; 3 regressions"));
  EXPECT_THAT(page, Not(HasSubstr("class=\"improved\"")));
  EXPECT_THAT(page, Not(HasSubstr("-100.0 %")));

  // Too few runs for a verdict: the failures still come first.
  const ReportModel quick = build_model(set_of(4, {}), dying_node_set(1), Rules{});
  EXPECT_TRUE(markdown_summary(quick, {}).starts_with(
      "### kestrova: ingest, enrich and search failed in 1 of 1 new runs; no verdict: 4 base and 1 new"))
      << markdown_summary(quick, {});
  EXPECT_THAT(html_report(quick), HasSubstr("<div class=\"headline bad\">Ingest, enrich and search failed in 1 of 1 new "
                                            "runs; no verdict"));
  // Each phase with its own count where they differ; none that failed no more often than in base.
  std::vector<RunFile> some = set_of(4, {});
  some[0].phases.at("search").failed = some[1].phases.at("search").failed = true;
  some[0].phases.at("restart").failed = true;
  std::vector<RunFile> base = set_of(4, {});
  base[3].phases.at("restart").failed = true;
  EXPECT_EQ(failures_text(compare(base, some, Rules{})), "search failed in 2 of 4 new runs");
  base[3].phases.at("restart").failed = false;
  EXPECT_EQ(failures_text(compare(base, some, Rules{})), "search failed in 2 of 4 new runs, restart in 1 of 4");
}

// A quick look (no verdict) lists the largest changes: never one drawn from
// a side without a value, whether its runs failed or had no detail document.
TEST(FailedRuns, TheQuickLookListsNoChangeFromASideWithoutAValue) {
  const Comparison dying = compare(set_of(4, {.detail = true}), dying_node_set(1), Rules{});
  EXPECT_TRUE(largest_changes(dying).empty());
  EXPECT_EQ(largest_changes_lines(dying), "");

  const Comparison plain = compare(set_of(4, {.detail = true}), set_of(1, {.ingest_s = 12}), Rules{});
  const std::vector<const CompareRow*> largest = largest_changes(plain);
  ASSERT_EQ(largest.size(), 1u);
  EXPECT_EQ(largest[0]->figure, "duration_s");
  const CompareRow* hwm = row_of(plain, "ingest", "hwm_mb");
  ASSERT_NE(hwm, nullptr);
  EXPECT_EQ(hwm->next_absent, kNotRecorded);
  EXPECT_THAT(line_of(comparison_table(plain), "ingest", "hwm_mb (MiB)"), HasSubstr("not recorded"));
  EXPECT_THAT(largest_changes_lines(plain), Not(HasSubstr("-100.0 %")));
}

}  // namespace
}  // namespace kestrova::report
