// kestrova-report as a CI job uses it: files and directories in, a table,
// tracker files and an exit status out.
#include "report/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report_fixtures.h"
#include "support/test_dir.h"

namespace kestrova::report {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::RunShape;

// Tests here run the tool in-process: they write result files under dir_, pass the words of a
// command line to report() and check the exit status, output and error text. Across the cases the
// status is 0 for a summary or no regression, 1 for a regression, 2 for refused input and 3 for
// too few runs to judge.
class ReportCliTest : public kestrova::testing::TestDirFixture {
 protected:
  // Some tests open files in these folders directly, and an output stream does not create missing
  // directories.
  void SetUp() override {
    fs::create_directories(dir_ / "base");
    fs::create_directories(dir_ / "new");
  }

  // Each run written is one of its own, at its own second.
  void write_set(const std::string& side, int runs, RunShape shape) {
    fs::create_directories(dir_ / side);
    // Durations climb by 0.1 s from the shape's own. Five runs from 10 give 10.0 to 10.4 with
    // median 10.2, and four give 10.15; many of the expected figures below follow from this.
    const double first = shape.ingest_s;
    for (int i = 0; i < runs; ++i) {
      shape.ingest_s = first + 0.1 * i;
      // The shape is a parameter taken by value, so these changes stay out of the caller's copy.
      // The counter belongs to the fixture and carries on from set to set: after a first set of
      // five, the next set starts 5 s past its shape's timestamp.
      shape.timestamp += written_++;
      std::ofstream(dir_ / side / ("run-" + std::to_string(i) + ".json")) << testing::results_text(shape);
    }
  }
  ReportOutcome report(std::vector<std::string> words) {
    // The views point into words, which is this function's own copy and outlives both the parsing
    // and the run.
    std::vector<std::string_view> views(words.begin(), words.end());
    auto args = parse_report_args(views);
    // Bad arguments come back in the same form as a failed run, so a test can check either through
    // the status and err.
    if (!args) return {.status = 2, .err = args.error()};
    return run_report(*args);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  int written_ = 0;
  // A file that cannot be opened reads as empty text, so a missing output shows up as a failed
  // comparison or a JSON parse error in the caller.
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

};

// Detail documents are judged on the node's CPU, its exact peak and the
// calls' latency as well, each with its floor.
TEST_F(ReportCliTest, DetailFiguresAreJudged) {
  struct Case {
    RunShape next;
    std::string regression;  // "" for none
  };
  // Each case moves one figure away from the base's defaults. Peak memory going from 120 to 184 is
  // 64 / 120 = +53.3 %, and search p50 from 2 to 4 ms is +100.0 %.
  const Case cases[] = {
      {{.detail = true}, ""},
      {{.detail = true, .ingest_cpu_s = 1.3}, "REGRESSION: ingest node_cpu_s +30.0 %"},
      {{.detail = true, .ingest_hwm_mb = 184}, "REGRESSION: ingest hwm_mb +53.3 %"},
      {{.detail = true, .add_episode_p99_ms = 7.5}, "REGRESSION: ingest add_episode_p99_ms +50.0 %"},
      {{.detail = true, .search_p50_ms = 4.0}, "REGRESSION: search search_p50_ms +100.0 %"},
      // Beyond 5 % but within the floor: 0.04 ms.
      {{.detail = true, .add_episode_p50_ms = 1.04}, ""},
  };
  write_set("base", 5, {.detail = true});
  for (const Case& c : cases) {
    // Files are named by their index, so the folder is emptied first to keep runs of the case
    // before out of this one.
    fs::remove_all(dir_ / "new");
    RunShape next = c.next;
    // Keeps the new runs well apart in time from the base's, which lie within the first seconds
    // after the default timestamp.
    next.timestamp += 1000;
    write_set("new", 5, next);
    ReportOutcome o = report({"--base", path("base"), path("new")});
    EXPECT_EQ(o.status, c.regression.empty() ? 0 : 1) << c.regression << o.out << o.err;
    if (c.regression.empty()) {
      EXPECT_THAT(o.out, ::testing::Not(HasSubstr("REGRESSION"))) << o.out;
    } else {
      EXPECT_THAT(o.out, HasSubstr(c.regression)) << o.out;
    }
  }
}

// kestrova --out r.json --detail d.json in one directory: one run, read
// from the detail document.
TEST_F(ReportCliTest, ARunsTwoFilesCountOnce) {
  // Both files of a pair carry the same duration, 10 to 13 s over the four runs, so the median is
  // 11.50. Counting the files apart would show 8 runs, and reading the plain one would leave no
  // node_cpu_s row.
  for (int i = 0; i < 4; ++i) {
    RunShape shape{.ingest_s = 10.0 + i, .detail = true};
    std::ofstream(dir_ / "new" / fmt::format("run-{}.json", i)) << testing::results_text({.ingest_s = 10.0 + i});
    std::ofstream(dir_ / "new" / fmt::format("run-{}.detail.json", i)) << testing::results_text(shape);
  }
  ReportOutcome o = report({path("new")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("ingest    duration_s (s)                 11.50       10.00       13.00     4       0\n"));
  EXPECT_THAT(o.out, HasSubstr("ingest    node_cpu_s (s)                 1.000       1.000       1.000     4       0\n"));
}

TEST_F(ReportCliTest, SummaryOfOneSet) {
  // Three runs of 10.0, 10.1 and 10.2 s give the median, min and max in the row below. The spaces
  // are part of the check: columns must stay aligned.
  write_set("new", 3, {});
  ReportOutcome o = report({path("new")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("phase     figure                        median         min         max  runs  failed\n"));
  EXPECT_THAT(o.out, HasSubstr("ingest    duration_s (s)                 10.10       10.00       10.20     3       0\n"));
  EXPECT_THAT(o.out, HasSubstr("search    total_hits                       400         400         400     3       0\n"));
  EXPECT_EQ(o.err, "");
}

TEST_F(ReportCliTest, ComparisonExitStatusAndNames) {
  // Medians of 10.2 and 12.2 s give 2.0 / 10.2 = +19.6 %. Each side spans 0.2 s either way of its
  // median, which rounds to 2 %. A p of 0.008 is what a two-sided rank test gives when all five
  // new runs lie above all five base runs: 2 of 252 orderings.
  write_set("base", 5, {});
  write_set("new", 5, {.ingest_s = 12});
  ReportOutcome o = report({"--base", path("base"), path("new")});
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.out, HasSubstr("ingest    duration_s (s)                  10.20 \u00b1 2%        12.20 \u00b1 2%    +19.6 %   0.008  regressed\n"));
  EXPECT_THAT(o.out, HasSubstr("REGRESSION: ingest duration_s +19.6 % (p 0.008)\n"));
  EXPECT_THAT(o.out, HasSubstr("  not judged (one sample)\n"));
  // The verdict has to be the last line, with nothing printed after it.
  EXPECT_TRUE(o.out.ends_with("1 regression\n")) << o.out;

  write_set("same", 5, {});
  ReportOutcome same = report({"--base", path("base"), path("same")});
  EXPECT_EQ(same.status, 0);
  EXPECT_TRUE(same.out.ends_with("no regression\n")) << same.out;

  // A looser threshold lets the same change pass.
  EXPECT_EQ(report({"--threshold", "25", "--base", path("base"), path("new")}).status, 0);
}

TEST_F(ReportCliTest, TooFewRunsAreNoVerdict) {
  write_set("base", 3, {});
  // The peak more than doubles, from 100 to 224, and still gives no verdict: with three runs a
  // side the size of a change does not matter. The status is 3, apart from both a pass and a
  // regression.
  write_set("new", 3, {.ingest_peak_mb = 224});
  ReportOutcome o = report({"--base", path("base"), path("new")});
  EXPECT_EQ(o.status, 3);
  EXPECT_THAT(o.out, HasSubstr("too few runs\n"));
  EXPECT_TRUE(o.out.ends_with("\nno verdict: 3 base and 3 new runs; 4 a side are needed\n")) << o.out;
}

// Runs recorded by another kestrova than the report's own version are
// named in one line; a plain results file records no version to compare.
TEST_F(ReportCliTest, RunsFromAnotherVersionAreSaidToBe) {
  write_set("base", 4, {.detail = true});  // recorded by "v1"
  write_set("new", 4, {.detail = true});
  write_set("plain", 4, {});
  const std::string note = "note: runs made by kestrova v1, not by this kestrova-report's version v2\n";
  struct Case {
    std::vector<std::string> words;
    std::string reader;
    bool noted;
  };
  // The same runs read by v1 instead of v2 give no note, so the note depends on the two versions
  // differing and not on the runs alone.
  const Case cases[] = {
      {{"--base", path("base"), path("new")}, "v2", true},
      {{path("new")}, "v2", true},
      {{"--base", path("base"), path("new")}, "v1", false},
      {{path("plain")}, "v2", false},
  };
  for (const Case& c : cases) {
    // The steps of report() are spelled out here because the reader's version has to be set
    // between parsing and running.
    std::vector<std::string_view> views(c.words.begin(), c.words.end());
    auto args = parse_report_args(views);
    ASSERT_TRUE(args) << args.error();
    args->reader_version = c.reader;
    const ReportOutcome o = run_report(*args);
    // One comparison covers both directions: the note must be there when expected and missing when
    // not.
    EXPECT_EQ(o.out.find(note) != std::string::npos, c.noted) << c.words.back() << " read by " << c.reader << "\n" << o.out;
    // One line, after the table and before the verdict.
    if (c.noted && c.words.size() > 1) {
      EXPECT_THAT(o.out, HasSubstr(note + "\nno regression\n"));
    }
  }
}

// With no verdict the largest changes are still listed, each not judged,
// before the line that says why.
TEST_F(ReportCliTest, NoVerdictStillListsTheLargestChanges) {
  write_set("base", 3, {.detail = true});
  // Search p50 rises by 10.38 on 2.0, +519.0 %, and peak memory by 284.4 on 120, +237.0 %. The
  // list goes by the size of the relative change, so search comes first although ingest is the
  // earlier phase.
  write_set("new", 3, {.detail = true, .ingest_hwm_mb = 404.4, .search_p50_ms = 12.38});
  ReportOutcome o = report({"--base", path("base"), path("new")});
  EXPECT_EQ(o.status, 3);
  EXPECT_TRUE(o.out.ends_with("\nthe largest changes, not judged: a verdict needs 4 runs a side\n"
                              "  search    search_p50_ms (ms)              2.000 \u00b1 0%       12.380 \u00b1 0%   +519.0 %  not judged\n"
                              "  ingest    hwm_mb (MiB)                  120.000 \u00b1 0%      404.400 \u00b1 0%   +237.0 %  not judged\n"
                              "no verdict: 3 base and 3 new runs; 4 a side are needed\n"))
      << o.out;
  // Nothing moved: nothing listed.
  write_set("same", 3, {.detail = true});
  o = report({"--base", path("base"), path("same")});
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.out.find("largest changes"), std::string::npos) << o.out;
}

TEST_F(ReportCliTest, EachRunCountsOnce) {
  // Two runs are below the four needed, so counting any repeat would show. Three names a run would
  // make six and bring a verdict instead of status 3.
  write_set("base", 2, {});
  write_set("new", 2, {.ingest_s = 12});
  // Two real runs a side, each named twice: still 2 against 2.
  ReportOutcome o = report({"--base", path("base"), "--base", path("base/run-0.json"), "--base", path("base/run-1.json"),
                            path("new"), path("new/run-0.json"), path("new/./run-1.json")});
  EXPECT_EQ(o.status, 3) << o.out;
  EXPECT_TRUE(o.out.ends_with("no verdict: 2 base and 2 new runs; 4 a side are needed\n")) << o.out;

  // The second folder is a link to the first, so its files have other paths but are the same
  // files. The summary must show 2 runs, with the median between 12.0 and 12.1.
  fs::create_directory_symlink(dir_ / "new", dir_ / "alias");
  ReportOutcome summary = report({path("new"), path("alias")});
  EXPECT_THAT(summary.out, HasSubstr("ingest    duration_s (s)                 12.05       12.00       12.10     2       0\n"));

  // Repeats within a side are merged, but a run on both sides is an error: it cannot be dropped
  // from one without guessing which was meant.
  ReportOutcome both = report({"--base", path("base"), path("new"), path("base/run-1.json")});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.err, "kestrova-report: " + path("base/run-1.json") + ": the same run is given as both a base and a new run\n");
}

// What would compare a run with itself, or move runs to the other side
// unseen, is refused in one line that says how to mend it.
TEST_F(ReportCliTest, OneRunOrOneFolderOnBothSidesIsRefused) {
  write_set("old", 4, {});
  write_set("new", 4, {.ingest_s = 12});
  // One run as its results file and as its detail document.
  fs::create_directories(dir_ / "plain");
  fs::create_directories(dir_ / "detailed");
  // Timestamp and figures agree while the file and the kind of document differ, so the run must be
  // recognised by what it records and not by its path.
  std::ofstream(dir_ / "plain" / "run.json") << testing::results_text({.timestamp = 1});
  std::ofstream(dir_ / "detailed" / "run.detail.json") << testing::results_text({.timestamp = 1, .detail = true});
  const std::string same = ": the same run is given as both a base and a new run";
  const std::string old = path("old");
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  // The folder message names the first base file and the first new file of the shared folder. The
  // same-run message leads with the base's path and puts the other name after "as". In the last
  // case both apply, since the two spellings lie in one folder, and the same-run message wins.
  const Case cases[] = {
      // The shell gave --base one of old's files, and the new side the rest.
      {{"--base", old + "/run-0.json", old + "/run-1.json", old + "/run-2.json", old + "/run-3.json", path("new")},
       old + " holds runs of both sides (" + old + "/run-0.json as base, " + old + "/run-1.json as new): --base takes "
       "one path, so a shell pattern after it gives the rest to the new side; give the folder (--base " + old +
       ") and keep each side's runs in a folder of its own"},
      {{"--base", old, "--base", path("new/run-0.json"), path("new/run-1.json"), path("new/run-2.json")},
       path("new") + " holds runs of both sides (" + path("new/run-0.json") + " as base, " + path("new/run-1.json") +
       " as new): --base takes one path, so a shell pattern after it gives the rest to the new side; give the folder "
       "(--base " + path("new") + ") and keep each side's runs in a folder of its own"},
      {{"--base", path("plain/run.json"), path("detailed/run.detail.json")},
       path("plain/run.json") + same + " (as " + path("detailed/run.detail.json") + ")"},
      {{"--base", path("detailed"), path("plain")}, path("detailed/run.detail.json") + same + " (as " +
       path("plain/run.json") + ")"},
      {{"--base", old + "/run-0.json", old + "/./run-0.json"}, old + "/run-0.json" + same + " (as " + old +
       "/./run-0.json)"},
  };
  for (const Case& c : cases) {
    const ReportOutcome o = report(c.words);
    EXPECT_EQ(o.status, 2) << c.err;
    EXPECT_EQ(o.err, "kestrova-report: " + c.err + "\n");
    // A refusal prints no table, so a script reading standard output is not handed a partial
    // result.
    EXPECT_EQ(o.out, "");
  }
  // The counterpart of the refusals: the same kinds of runs, properly kept in two folders, are
  // compared, and the slower side at 12 s regresses.
  EXPECT_EQ(report({"--base", old, path("new")}).status, 1) << "a folder a side";
}

TEST_F(ReportCliTest, RunsAskedToDoDifferentThingsAreRefused) {
  write_set("base", 4, {.episodes = 300});
  write_set("new", 4, {.episodes = 1200});
  write_set("odd", 1, {.episodes = 1200});
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Between two sides the message keeps base before new, whichever is larger. The last case is
  // refused for the base alone, whose own runs disagree, before the new side comes into it.
  const Case cases[] = {
      {{"--base", path("base"), path("new")}, "runs differ in episodes: 300 in base, 1200 in new"},
      {{"--base", path("new"), path("base")}, "runs differ in episodes: 1200 in base, 300 in new"},
      {{path("base"), path("new")}, "runs differ in episodes: 300 and 1200 in the set"},
      {{"--base", path("base"), "--base", path("odd/run-0.json"), path("new")},
       "runs differ in episodes: 300 and 1200 in base"},
  };
  for (const Case& c : cases) {
    ReportOutcome o = report(c.args);
    EXPECT_EQ(o.status, 2) << c.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "kestrova-report: " + c.err + " (--allow-mixed compares them)\n");
  }
  // The budget is changed in the text itself, on the understanding that the first "2048" in the
  // document is the budget. Both values have four digits, so the length stays the same.
  std::ofstream(dir_ / "budget.json") << [] {
    std::string text = testing::results_text({.episodes = 300});
    return text.replace(text.find("2048"), 4, "1024");
  }();
  // The folder given first holds 2048, yet 1024 is named first: values within one set are listed
  // in ascending order, not in the order read.
  EXPECT_THAT(report({path("base"), path("budget.json")}).err, HasSubstr("runs differ in budget_mb: 1024 and 2048"));
  // With the option the sets are compared, and whatever verdict follows is fine. What matters is
  // that the refusal is gone.
  EXPECT_NE(report({"--allow-mixed", "--base", path("base"), path("new")}).status, 2);
}

// Runs without valgrind, with --instructions and with --heap differ in
// how the node ran, and the refusal names that as the cause: as the detail
// documents say it, or as the enrich targets of plain results files tell it
// (only under valgrind does the enrich wait for every episode).
TEST_F(ReportCliTest, RunsOfDifferentValgrindModesAreRefusedNamingTheCause) {
  // The names tell what each set can say for itself. Detail documents state their mode, while the
  // two plain sets leave only the enrich target to go by: 1960 without valgrind, 2000 under it.
  write_set("counted", 5, {.detail = true, .valgrind = true});
  write_set("heaped", 5, {.detail = true, .heap = true});
  write_set("detailed", 5, {.detail = true});
  write_set("plain", 5, {});
  write_set("plain-counted", 5, {.valgrind = true});
  const std::string by_target =
      "runs differ in how the node ran: without valgrind in base, under valgrind (--instructions or --heap) in new, "
      "as the enrich targets tell (1960 in base, 2000 in new)";
  struct Case {
    std::vector<std::string> args;
    std::string err;  // "" when accepted
  };
  // As soon as one side is plain, the comparison falls back to the targets, even against detail
  // documents. A target of 2000 cannot tell --instructions from --heap, so the plain runs under
  // valgrind are accepted beside either.
  const Case cases[] = {
      {{"--base", path("detailed"), path("counted")},
       "runs differ in how the node ran: without valgrind in base, with --instructions in new"},
      {{"--base", path("counted"), path("heaped")},
       "runs differ in how the node ran: with --instructions in base, with --heap in new"},
      {{"--base", path("heaped"), path("detailed")},
       "runs differ in how the node ran: with --heap in base, without valgrind in new"},
      {{"--base", path("counted"), "--base", path("detailed"), path("plain")},
       "runs differ in how the node ran: without valgrind and with --instructions in base"},
      {{"--base", path("plain"), path("plain-counted")}, by_target},
      {{"--base", path("plain"), path("counted")}, by_target},
      {{path("plain"), path("plain-counted")},
       "runs differ in how the node ran: without valgrind and under valgrind (--instructions or --heap) in the set, "
       "as the enrich targets tell (1960 and 2000 in the set)"},
      {{"--base", path("plain-counted"), path("counted")}, ""},
      {{"--base", path("plain-counted"), path("heaped")}, ""},
      {{"--allow-mixed", "--base", path("detailed"), path("heaped")}, ""},
  };
  for (const Case& c : cases) {
    ReportOutcome o = report(c.args);
    if (c.err.empty()) {
      // Accepted means not refused. These sets may still give any verdict, so no particular status
      // is asked for.
      EXPECT_NE(o.status, 2) << o.err;
    } else {
      EXPECT_EQ(o.status, 2);
      EXPECT_EQ(o.err, "kestrova-report: " + c.err + " (--allow-mixed compares them)\n");
    }
  }
}

// At 5 runs a side a rise of the heap peak beyond its threshold is a
// regression, with the sites it went to under it.
TEST_F(ReportCliTest, HeapPeaksRegressWithTheSitesBelow) {
  using Site = AllocationSite;
  // The one site of the base stays as it is in the new runs and so must not be listed. The added
  // site holds 262144 bytes, which is 256.0 KiB, and has no base value, hence the 0 B.
  const std::vector<Site> before = {{4e6, {{"refnode::Store::write_commit()", "store.cc:180"}}}};
  auto after = before;
  after.push_back({262144, {{"refnode::retain_kb(unsigned long)", "knobs.cc:88"}, {"refnode::Service::AddEpisode()", ""}}});
  write_set("base", 5, {.detail = true, .heap = true, .ingest_sites = before});
  // The heap peak goes from 5.0e6 to 5.3e6 bytes, +6.0 %. RSS is tripled as well, to show that
  // under a profiler it is printed but not counted: the output still ends in one regression.
  write_set("new", 5, {.ingest_peak_mb = 300, .detail = true, .heap = true, .ingest_heap_bytes = 5.3e6, .ingest_sites = after});
  ReportOutcome o = report({"--base", path("base"), path("new")});
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_THAT(o.out, HasSubstr("\nREGRESSION: ingest heap_peak_bytes +6.0 % (p 0.008)\n"
                               "  where it went: median bytes at the peak, base \u2192 new, by site \u2190 callers\n"
                               "     +256.0 KiB  0 B \u2192 256.0 KiB  refnode::retain_kb(unsigned long) \u2190 "
                               "refnode::Service::AddEpisode()\n"
                               "1 regression\n"));
  // With the runs of a side equal, the spread is 0 %, and bytes are printed as whole numbers.
  EXPECT_THAT(o.out, HasSubstr("ingest    heap_peak_bytes (bytes)       5000000 \u00b1 0%      5300000 \u00b1 0%     "
                               "+6.0 %   0.008  regressed\n"));
  EXPECT_THAT(o.out, HasSubstr("ingest    peak_rss_mb (MiB)               100.0 \u00b1 0%        300.0 \u00b1 0%   "
                               "+200.0 %   0.008  not judged (under a profiler)\n"));
}

// At 5 runs a side a 1.8 % rise of a count is a regression, with the
// functions it went to; what valgrind distorts is shown, not judged.
TEST_F(ReportCliTest, InstructionCountsRegressAtFiveRunsASide) {
  // The new function's 9e6 instructions are exactly the rise from 500e6 to 509e6, so its share, 9
  // / 500 = +1.8 %, equals the rise of the total. The two unchanged functions are left out of the
  // line.
  const std::vector<std::pair<std::string, double>> before = {{"refnode::Store::add", 400e6}, {"memcpy", 100e6}};
  auto after = before;
  after.emplace_back("refnode::hash_rounds", 9e6);
  write_set("base", 5, {.detail = true, .valgrind = true, .ingest_functions = before});
  // Designated initializers must follow the order in which RunShape declares its fields; a field
  // added here has to go in its place or the code does not compile.
  write_set("new", 5,
            {.ingest_peak_mb = 300, .detail = true, .ingest_cpu_s = 3, .valgrind = true, .ingest_instructions = 509e6,
             .ingest_functions = after});
  ReportOutcome o = report({"--base", path("base"), path("new")});
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_THAT(o.out, HasSubstr("\nREGRESSION: ingest node_instructions +1.8 % (p 0.008): +9.00 M refnode::hash_rounds "
                               "(+1.8 %)\n1 regression\n"));
  EXPECT_THAT(o.out, HasSubstr("ingest    node_instructions           500000000 \u00b1 0%    509000000 \u00b1 0%     "
                               "+1.8 %   0.008  regressed\n"));
  EXPECT_THAT(o.out, HasSubstr("ingest    node_cpu_s (s)                  1.000 \u00b1 0%        3.000 \u00b1 0%   "
                               "+200.0 %   0.008  not judged (under a profiler)\n"));
}

TEST_F(ReportCliTest, APhaseGoneFromTheNewRunsIsAFailureNotOtherSettings) {
  write_set("base", 5, {});
  // The new runs hold no search phase at all. Taken as a difference in settings this would be
  // refused with status 2; it has to count as a failure in all five runs, or a phase that vanished
  // could never be reported as a regression.
  write_set("new", 5, {.with_search = false});
  ReportOutcome o = report({"--base", path("base"), path("new")});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_THAT(o.out, HasSubstr("REGRESSION: search failed in 5 of 5 new runs, 0 of 5 base runs\n"));
}

TEST_F(ReportCliTest, OutputsAreCheckedBeforeAnyVerdict) {
  write_set("base", 5, {});
  // The new side is three times slower, so a verdict would end in status 1. Getting 2 shows that
  // the output paths were tried first.
  write_set("new", 5, {.ingest_s = 30});
  fs::create_directories(dir_ / "taken.html");
  for (const std::string option : {"--html", "--markdown"}) {
    // Three ways for a path to fail: its folder does not exist, the path is itself a folder, or a
    // regular file stands where a folder should be.
    for (const std::string& html : {path("no/such/dir/r.html"), path("taken.html"), path("new/run-0.json/r.html")}) {
      ReportOutcome o = report({option, html, "--base", path("base"), path("new")});
      EXPECT_EQ(o.status, 2) << option << " " << html;
      EXPECT_EQ(o.out, "") << "no verdict is printed that its report cannot carry";
      EXPECT_TRUE(o.err.starts_with("kestrova-report: cannot write " + html + ": ")) << o.err;
    }
  }
  // And where it can be written, the Markdown summary is the verdict's.
  ReportOutcome o = report({"--markdown", path("summary.md"), "--base", path("base"), path("new")});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_THAT(read(dir_ / "summary.md"), HasSubstr("### kestrova: 1 regression\n"));
}

TEST_F(ReportCliTest, TrackerFilesParseBack) {
  write_set("new", 4, {});
  ReportOutcome o = report({"--bmf", path("bmf.json"), "--gab", path("gab.json"), path("new")});
  ASSERT_EQ(o.status, 0) << o.err;

  auto bmf = nlohmann::json::parse(read(dir_ / "bmf.json"));
  const auto& ingest = bmf.at("kestrova/ingest");
  // The four runs last 10.0 to 10.3 s, so the median is 10.15. The durations come from
  // floating-point sums, so they are compared with a tolerance of a few units in the last place.
  EXPECT_DOUBLE_EQ(ingest.at("duration-s").at("value").get<double>(), 10.15);
  EXPECT_DOUBLE_EQ(ingest.at("duration-s").at("lower_value").get<double>(), 10.0);
  EXPECT_DOUBLE_EQ(ingest.at("duration-s").at("upper_value").get<double>(), 10.3);
  EXPECT_DOUBLE_EQ(ingest.at("peak-rss-mb").at("value").get<double>(), 100);
  EXPECT_TRUE(ingest.contains("end-rss-mb"));
  EXPECT_DOUBLE_EQ(bmf.at("kestrova/restart").at("time-to-serving-ms").at("value").get<double>(), 400);
  EXPECT_FALSE(ingest.contains("episodes")) << "counters are not measures";
  // A phase without failures still reports the measure, with the value 0, so its series has no gap
  // before the first failure.
  EXPECT_EQ(bmf.at("kestrova/search").at("failed-runs").at("value"), 0);

  auto gab = nlohmann::json::parse(read(dir_ / "gab.json"));
  ASSERT_TRUE(gab.is_array());
  // The loop checks the entry only where it meets it, so without this flag a missing entry would
  // pass unseen.
  bool found = false;
  for (const auto& entry : gab) {
    EXPECT_TRUE(entry.at("value").is_number());
    if (entry.at("name") == "kestrova/ingest duration_s") {
      found = true;
      EXPECT_EQ(entry.at("unit"), "s");
      EXPECT_DOUBLE_EQ(entry.at("value").get<double>(), 10.15);
      // The range is the distance from the median to either end: 10.30 - 10.15.
      EXPECT_EQ(entry.at("range"), "\u00b1 0.15");
      EXPECT_EQ(entry.at("extra"), "min 10.00, max 10.30 over 4 runs");
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(ReportCliTest, TrackerFilesCarryTheDetailFigures) {
  write_set("new", 4, {.detail = true});
  ReportOutcome o = report({"--bmf", path("bmf.json"), "--gab", path("gab.json"), path("new")});
  ASSERT_EQ(o.status, 0) << o.err;
  auto bmf = nlohmann::json::parse(read(dir_ / "bmf.json"));
  // The same figure has two spellings: node-cpu-s in this file and node_cpu_s in the names of the
  // other, checked at the end of the test.
  const auto& ingest = bmf.at("kestrova/ingest");
  EXPECT_DOUBLE_EQ(ingest.at("node-cpu-s").at("value").get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(ingest.at("hwm-mb").at("value").get<double>(), 120);
  EXPECT_DOUBLE_EQ(ingest.at("add-episode-p50-ms").at("value").get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(ingest.at("add-episode-p99-ms").at("value").get<double>(), 5.0);
  EXPECT_DOUBLE_EQ(bmf.at("kestrova/search").at("search-p50-ms").at("value").get<double>(), 2.0);
  EXPECT_DOUBLE_EQ(bmf.at("kestrova/search").at("search-p99-ms").at("value").get<double>(), 9.0);
  std::set<std::string> names;
  for (const auto& entry : nlohmann::json::parse(read(dir_ / "gab.json"))) names.insert(entry.at("name"));
  for (const char* name : {"kestrova/ingest node_cpu_s", "kestrova/ingest hwm_mb", "kestrova/ingest add_episode_p99_ms",
                           "kestrova/search search_p50_ms"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
}

TEST_F(ReportCliTest, TrackerFilesCarryInstructionCounts) {
  write_set("new", 4, {.detail = true, .valgrind = true});
  ReportOutcome o = report({"--bmf", path("bmf.json"), "--gab", path("gab.json"), path("new")});
  ASSERT_EQ(o.status, 0) << o.err;
  // Runs under valgrind are a series of their own: their times are valgrind's.
  auto bmf = nlohmann::json::parse(read(dir_ / "bmf.json"));
  // No series without a suffix may appear, or times stretched by valgrind would join the history
  // of ordinary runs.
  EXPECT_FALSE(bmf.contains("kestrova/ingest"));
  // The suffix after the @ sets the series apart. The measure is called instructions in this file,
  // while the other file keeps the figure's own name, node_instructions.
  EXPECT_DOUBLE_EQ(bmf.at("kestrova/ingest@instructions").at("instructions").at("value").get<double>(), 500e6);
  EXPECT_DOUBLE_EQ(bmf.at("kestrova/restart@instructions").at("instructions").at("upper_value").get<double>(), 54e6);
  bool found = false;
  for (const auto& entry : nlohmann::json::parse(read(dir_ / "gab.json"))) {
    if (entry.at("name") != "kestrova/search@instructions node_instructions") continue;
    found = true;
    EXPECT_EQ(entry.at("unit"), "instructions");
    EXPECT_DOUBLE_EQ(entry.at("value").get<double>(), 26e6);
  }
  EXPECT_TRUE(found);
}

TEST_F(ReportCliTest, TrackerSeriesCarryFailuresAndSettings) {
  write_set("new", 3, {.episodes = 500});
  // This run differs from the other three in its number of queries, so it forms a series of its
  // own, and the set needs --allow-mixed to be read at all.
  std::ofstream(dir_ / "new" / "failed.json") << testing::results_text({.search_failed = true, .episodes = 500, .queries = 50});
  ReportOutcome o = report({"--allow-mixed", "--bmf", path("bmf.json"), "--gab", path("gab.json"), path("new")});
  // A failed phase does not change the status of a summary, since there is no base to judge it
  // against.
  ASSERT_EQ(o.status, 0) << o.err;
  auto bmf = nlohmann::json::parse(read(dir_ / "bmf.json"));
  // The failure must stay with the q50 series. Counted over the whole set, this value would be 1.
  EXPECT_EQ(bmf.at("kestrova/search@n500").at("failed-runs").at("value"), 0);
  EXPECT_EQ(bmf.at("kestrova/search@n500-q50").at("failed-runs").at("value"), 1);
  EXPECT_FALSE(bmf.at("kestrova/search@n500-q50").contains("duration-s")) << "a failed phase measures nothing";
  EXPECT_FALSE(bmf.contains("kestrova/ingest"));
  std::set<std::string> names;
  for (const auto& entry : nlohmann::json::parse(read(dir_ / "gab.json"))) {
    EXPECT_TRUE(entry.at("value").is_number()) << entry.dump();
    names.insert(entry.at("name").get<std::string>());
  }
  EXPECT_TRUE(names.contains("kestrova/ingest@n500 duration_s"));
  EXPECT_TRUE(names.contains("kestrova/search@n500-q50 failed-runs"));
}

// A shell's <(cat run.json) is a pipe with no file behind it: each such
// input is a run of its own, however like another it reads.
TEST_F(ReportCliTest, PipesAreRunsOfTheirOwn) {
  const std::string text = testing::results_text({});
  std::vector<int> readers;
  // Returns a path the report can open. If the pipe cannot be made or filled, it returns words
  // that name no file, and the status check below then fails.
  auto pipe_of_run = [&] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("no pipe");
    // The whole text is written before anyone reads, so it has to fit into the pipe's buffer; a
    // longer one would block here for good. The write end is then closed so that the reader meets
    // an end of file.
    const ssize_t written = ::write(fds[1], text.data(), text.size());
    ::close(fds[1]);
    // The read end stays open until the report is done, because the /dev/fd path refers to this
    // very descriptor.
    readers.push_back(fds[0]);
    return written == static_cast<ssize_t>(text.size()) ? "/dev/fd/" + std::to_string(fds[0]) : "short write";
  };
  std::vector<std::string> words;
  for (int i = 0; i < 4; ++i) words.insert(words.end(), {"--base", pipe_of_run()});
  for (int i = 0; i < 4; ++i) words.push_back(pipe_of_run());
  ReportOutcome o = report(words);
  for (int fd : readers) ::close(fd);
  // All eight inputs hold the same text. Status 0 shows that they were neither merged, which would
  // give 3 for too few runs, nor refused as one run on both sides, which would give 2.
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("ingest    duration_s (s)                  10.00 \u00b1 0%        10.00 \u00b1 0%"));
  EXPECT_TRUE(o.out.ends_with("no regression\n")) << o.out;
}

TEST_F(ReportCliTest, BadInputIsOneLineAndStatusTwo) {
  write_set("new", 2, {});
  std::ofstream(dir_ / "garbage.json") << "{ not json";
  // Valid JSON of nearly the right shape: ingest lacks end_rss_mb, and the error has to name that
  // field by its full path.
  std::ofstream(dir_ / "shape.json") << R"({"commit": "x", "phases": {"ingest": {"peak_rss_mb": 1, "failed": false}}})";
  std::ofstream(dir_ / "list.json") << "[1, 2]";
  fs::create_directories(dir_ / "empty");
  fs::create_directories(dir_ / "loop");
  // A link to itself cannot be resolved, and the error must name the file inside the folder, not
  // just the folder.
  fs::create_symlink("self.json", dir_ / "loop" / "self.json");
  // The folders old and new side by side are taken for the result of an A/B run, which is answered
  // with the command to use instead of a complaint about its files.
  fs::create_directories(dir_ / "ab" / "old");
  fs::create_directories(dir_ / "ab" / "new");
  std::ofstream(dir_ / "ab" / "bmf.json") << "{}";
  std::ofstream(dir_ / "huge.json").close();
  // One byte over 64 MiB, 67108865 in all. Resizing sets the length without writing the data, but
  // needs the file to exist, hence the empty file made first.
  fs::resize_file(dir_ / "huge.json", (64u << 20) + 1);
  ASSERT_EQ(::mkfifo(path("pipe.json").c_str(), 0600), 0);  // no one will write to it
  // Swaps the first "10.5" in the text for another value. The duration is set to 10.5 to have
  // something to search for, and other figures of the document must not hold it earlier.
  auto with_duration = [&](const std::string& name, const std::string& value) {
    std::string text = testing::results_text({.ingest_s = 10.5});
    std::ofstream(dir_ / name) << text.replace(text.find("10.5"), 4, value);
  };
  with_duration("negative.json", "-1.5");
  // Still a finite double, so parsing succeeds and the check for plausible figures has to catch
  // it.
  with_duration("enormous.json", "1.7e308");
  // Goes through the parsed document, as a list of functions is too long to swap as text. The
  // argument is itself JSON and has to parse.
  auto with_functions = [&](const std::string& name, const std::string& functions) {
    auto document = nlohmann::json::parse(testing::results_text({.detail = true, .valgrind = true}));
    document["detail"]["phases"]["ingest"]["functions"] = nlohmann::json::parse(functions);
    std::ofstream(dir_ / name) << document.dump();
  };
  with_functions("functions.json", R"([["memcpy", 10], ["memset"]])");
  with_functions("cost.json", R"([["memcpy", -5]])");
  struct Case {
    std::vector<std::string> args;
    std::string err_start;
  };
  // The expected texts are beginnings, so the wording after them is free. /dev/zero has no size to
  // check beforehand and never ends, so the limit has to hold while reading. The pipe without a
  // writer must not make the report wait: it counts as empty, and so as not JSON.
  const Case cases[] = {
      {{path("missing.json")}, "kestrova-report: cannot read " + path("missing.json") + ": No such file or directory"},
      {{path("garbage.json")}, "kestrova-report: " + path("garbage.json") + ": not JSON: parse error at line 1"},
      {{path("shape.json")}, "kestrova-report: " + path("shape.json") +
                                 ": not a kestrova results file: phases.ingest.end_rss_mb is missing"},
      {{path("list.json")}, "kestrova-report: " + path("list.json") + ": not a kestrova results file: the top level"},
      {{path("empty")}, "kestrova-report: " + path("empty") + ": no .json results files in this directory"},
      {{"--base", path("garbage.json"), path("new")}, "kestrova-report: " + path("garbage.json") + ": not JSON"},
      {{"--html", path("no/such/dir/r.html"), path("new")},
       "kestrova-report: cannot write " + path("no/such/dir/r.html") + ": No such file or directory"},
      {{path("loop")}, "kestrova-report: cannot read " + path("loop/self.json") + ": Too many levels of symbolic links"},
      {{path("ab")}, "kestrova-report: " + path("ab") + ": an A/B directory; compare its sides with: kestrova-report --base " +
                         path("ab") + "/old " + path("ab") + "/new"},
      {{path("huge.json")}, "kestrova-report: cannot read " + path("huge.json") + ": 67108865 bytes is too large"},
      {{"/dev/zero"}, "kestrova-report: cannot read /dev/zero: too large for a results file"},
      {{path("pipe.json")}, "kestrova-report: " + path("pipe.json") + ": not JSON"},
      {{path("negative.json")}, "kestrova-report: " + path("negative.json") +
                                    ": not a kestrova results file: phases.ingest.duration_s is -1.5, not a plausible figure"},
      {{path("enormous.json")}, "kestrova-report: " + path("enormous.json") +
                                    ": not a kestrova results file: phases.ingest.duration_s is 1.7e+308"},
      {{path("functions.json")},
       "kestrova-report: " + path("functions.json") +
           ": not a kestrova results file: detail.phases.ingest.functions holds an entry other than [name, instructions]"},
      {{path("cost.json")}, "kestrova-report: " + path("cost.json") +
                                ": not a kestrova results file: detail.phases.ingest.functions of memcpy is -5"},
  };
  for (const Case& c : cases) {
    ReportOutcome o = report(c.args);
    EXPECT_EQ(o.status, 2) << c.args[0];
    EXPECT_TRUE(o.err.starts_with(c.err_start)) << o.err;
    // One newline in the whole text means the error is a single finished line, even where the JSON
    // parser's own message is part of it.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
}

TEST_F(ReportCliTest, UsageErrors) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  };
  // No case gets as far as opening a file, so x.json need not exist. The argument with a line
  // break is shown with the break escaped, which keeps the error on one line.
  const Case cases[] = {
      {{}, "no results files given (see --help)"},
      {{"--bogus", "x"}, "unknown argument \"--bogus\" (see --help)"},
      {{"--bo\ngus", "x"}, "unknown argument \"--bo\\ngus\" (see --help)"},
      {{"x.json", "--base"}, "--base requires a value"},
      {{"--alpha", "1.5", "x.json"}, "--alpha must lie between 0 and 1"},
      {{"--alpha", "abc", "x.json"}, "not a number: \"abc\""},
      {{"--threshold", "-1", "x.json"}, "--threshold must be a percentage of 0 or more"},
  };
  for (const Case& c : cases) {
    auto args = parse_report_args(c.args);
    ASSERT_FALSE(args);
    EXPECT_EQ(args.error(), c.error);
  }
  // Help is accepted beside other arguments and reported as a flag, leaving it to the caller to
  // act on it.
  std::vector<std::string_view> help = {"x.json", "--help"};
  auto args = parse_report_args(help);
  ASSERT_TRUE(args);
  EXPECT_TRUE(args->help);
}

TEST_F(ReportCliTest, UnknownKeysAreIgnored) {
  std::string text = testing::results_text({});
  // The extra keys go in at the top level and beside the episodes counter. If the text searched
  // for were missing, insert would throw, so the test cannot pass without having added them.
  text.insert(text.find("\"phases\""), "\"runner\": {\"os\": \"linux\"}, ");
  text.insert(text.find("\"episodes\""), "\"note\": \"hello\", \"ratio\": 0.5, ");
  std::ofstream(dir_ / "extra.json") << text;
  ReportOutcome o = report({path("extra.json")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, ::testing::Not(HasSubstr("note")));
  // The spaces around the word matter: without them it would be found inside "duration".
  EXPECT_THAT(o.out, ::testing::Not(HasSubstr(" ratio ")));
  EXPECT_THAT(o.out, HasSubstr("ingest    episodes "));
}

}  // namespace
}  // namespace kestrova::report
