// --history as CI uses it: the record of main in, change points, a page, a
// summary and an exit status out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "history_fixtures.h"
#include "report/cli.h"
#include "report/model/history_model.h"
#include "report/model/model.h"
#include "report/read/history_input.h"
#include "report/render/markdown/markdown.h"
#include "report/render/trackers.h"
#include "report/words/history_text.h"
#include "report_fixtures.h"
#include "support/test_dir.h"

namespace kestrova::report {
namespace {

namespace fs = std::filesystem;
using testing::bench;
using testing::commit_id;
using testing::DataEntry;
using ::testing::HasSubstr;
using testing::RunShape;

// Runs the report command in-process on histories written to a test folder, then checks the exit
// status, the text printed and the model behind them. Counts go through entries() and data_js()
// into a file from write(), whose path report() takes; folders of runs are filled from
// counted_run() instead. Both routes give commit c the id commit_id(c) and a time c hours after
// the first, so they can be compared commit by commit. The noise is a fixed pattern, not random,
// and the medians expected below depend on it. Time parsing and the wording of medians are tested
// by direct calls, without files.
constexpr const char* kIngestInstructions = "kestrova/ingest@instructions node_instructions";

class HistoryTest : public kestrova::testing::TestDirFixture {
 protected:
  // A rejected command line becomes an outcome with status 2 and the error as one line, so a test
  // checks usage errors and failed reads in the same way. `--history` has to be inserted before
  // the views are taken: an insert may move the strings and leave the views dangling. `words` is
  // taken by value and lives until run_report returns.
  ReportOutcome report(std::vector<std::string> words) {
    words.insert(words.begin(), "--history");
    std::vector<std::string_view> views(words.begin(), words.end());
    auto args = parse_report_args(views);
    if (!args) return {.status = 2, .err = args.error() + "\n"};
    return run_report(*args);
  }
  // Takes a name with folders in it and creates them first, since an ofstream does not. The stream
  // is a temporary that closes at the end of its statement, so the text is on disk before the path
  // is returned. A second write to the same name replaces the first, which the loops over cases
  // with one data.js rely on.
  std::string write(const std::string& name, const std::string& text) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  // Commit `c`'s share of noise: up to 0.2 % either way, as runs on a busy
  // runner vary.
  static double jitter(size_t c) { return 1 + 0.001 * (static_cast<double>((c * 7) % 5) - 2); }
  // Run `run` of commit `c` of a history of runs under callgrind, its
  // ingest counting about `instructions`.
  static RunShape counted_run(int c, int run, double instructions) {
    // Commits are an hour apart and the runs of one commit a second apart, so runs never reach
    // into the next commit's time. Each further run counts 0.1 % more: commit 2, run 1 at 500e6
    // gives 500e6 * 1.002 * 1.001 = 501501000.
    return {.commit = commit_id(c),
            .timestamp = 1767225600 + c * 3600 + run,
            .detail = true,
            .valgrind = true,
            .ingest_instructions = instructions * jitter(static_cast<size_t>(c)) * (1 + 0.001 * run)};
  }
  // A history of about these ingest counts, as data.js entries.
  static std::vector<DataEntry> entries(const std::vector<double>& counts) {
    // The place in `counts` is the commit's number and sets its id, time and noise. The product is
    // rounded because instructions are whole: 500e6 at commit 3 becomes 499500000. The message has
    // a body after a blank line, so that a test sees whether only the subject is printed.
    std::vector<DataEntry> out;
    for (size_t c = 0; c < counts.size(); ++c) {
      out.push_back({.id = commit_id(static_cast<int>(c)),
                     .message = fmt::format("Commit {}\n\nWhy.", c),
                     .time = 1767225600 + static_cast<int64_t>(c) * 3600,
                     .benches = {bench(kIngestInstructions, std::round(counts[c] * jitter(c)))}});
    }
    return out;
  }
};

// Eight commits of two runs each, ingest 3 % dearer from the sixth: once
// through the tracker file and github-action-benchmark's data.js, once as
// folders of runs. Both tell the same story.
TEST_F(HistoryTest, TheTrackerFileAndTheFoldersOfRunsGiveTheSameChangePoint) {
  std::vector<DataEntry> appended;
  // Five commits at 500e6 come before three at 515e6. The three have noise 0.998, 1 and 1.002, so
  // both sides have the noise-free count as their median and the change is exactly +3.0 %.
  for (int c = 0; c < 8; ++c) {
    std::vector<RunFile> runs;
    for (int run = 0; run < 2; ++run) {
      const std::string text = testing::results_text(counted_run(c, run, c >= 5 ? 515e6 : 500e6));
      write(fmt::format("runs/{}/run-{}.detail.json", c, run), text);
      runs.push_back(*parse_results(text, "run"));
    }
    const ReportModel model = build_model({}, runs, {});
    // The benches come from the tracker file the report itself renders, not from the bench()
    // fixture, so this route also checks that --history can read what github_action_benchmark
    // writes.
    appended.push_back({.id = commit_id(c),
                        .message = fmt::format("Commit {}\n\nbody", c),
                        .time = 1767225600 + c * 3600,
                        .benches = nlohmann::json::parse(github_action_benchmark(model))});
  }
  const std::string data = write("gh-pages/dev/bench/data.js", testing::data_js(appended));
  std::vector<std::string> folders;
  for (int c = 7; c >= 0; --c) folders.push_back((dir_ / fmt::format("runs/{}", c)).string());  // any order

  // Both pairs must have one type for the list to be deduced: std::vector{data} is a vector
  // holding the single path, the same type as `folders`.
  for (const auto& [what, paths] : {std::pair{"data.js", std::vector{data}}, std::pair{"folders", folders}}) {
    const ReportOutcome outcome = report(paths);
    EXPECT_EQ(outcome.status, 1) << what << "\n" << outcome.out << outcome.err;
    EXPECT_THAT(outcome.out, HasSubstr("REGRESSION: ingest@instructions node_instructions +3.0 % since " +
                                       commit_id(5).substr(0, 7)))
        << what;
    EXPECT_THAT(outcome.out, HasSubstr("1 regression\n")) << what;
    // The other counts did not move.
    EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '%'), 2) << what << "\n" << outcome.out;
  }
  EXPECT_THAT(report({data}).out, HasSubstr("(Commit 5)")) << "the subject, where the record has it";
}

// Status 1 means the newest segment is worse than the one before, 0 that it is not, and 3 that the
// history is too short to judge. An improvement is a change too, but leaves the status at 0.
TEST_F(HistoryTest, ExitStatusSaysWhetherTheNewestSegmentIsWorse) {
  struct Case {
    const char* what;
    std::vector<double> counts;
    int status;
  };
  const std::vector<double> flat(12, 500e6);
  // `from` counts from zero, so stepped(6, 1.03) raises the 7th commit and all later ones.
  auto stepped = [&](size_t from, double factor) {
    std::vector<double> counts = flat;
    for (size_t c = from; c < counts.size(); ++c) counts[c] *= factor;
    return counts;
  };
  // `mended` is dearer at commits 4 to 7 only, and the division brings 8 to 11 back to 500e6. The
  // regression lies in the past and the newest segment is an improvement, so main passes.
  std::vector<double> mended = stepped(4, 1.03), one_out = flat;
  for (size_t c = 8; c < 12; ++c) mended[c] /= 1.03;
  one_out[11] *= 1.03;
  const Case cases[] = {
      {"flat", flat, 0},
      {"3 % dearer from the 7th", stepped(6, 1.03), 1},
      {"3 % cheaper from the 7th", stepped(6, 0.97), 0},
      {"dearer, then mended", mended, 0},
      {"0.5 %: under the threshold", stepped(6, 1.005), 0},
      // A segment takes three commits, which two outliers cannot make.
      {"dearer at the newest three", stepped(9, 1.03), 1},
      {"dearer at the newest two: not yet a segment", stepped(10, 1.03), 0},
      {"the newest commit alone out of line", one_out, 0},
      {"five commits", {500e6, 501e6, 500e6, 515e6, 516e6}, 3},
  };
  for (const Case& c : cases) {
    const ReportOutcome outcome = report({write("data.js", testing::data_js(entries(c.counts)))});
    EXPECT_EQ(outcome.status, c.status) << c.what << "\n" << outcome.out << outcome.err;
  }
  // The message gives both the commits found and the least number needed, so a reader knows how
  // many are still to come.
  EXPECT_THAT(report({write("short.js", testing::data_js(entries({1, 2, 3})))}).out,
              HasSubstr("too short a history: 3 commits with values, 6 are needed\n"));
}

TEST_F(HistoryTest, ASeriesThatEndedCannotFailMain) {
  // The ingest count regressed, then the workflow moved to --n 500: the old
  // series stops, the new one is flat.
  std::vector<DataEntry> list = entries({500e6, 500e6, 500e6, 500e6, 515e6, 515e6, 515e6, 515e6});
  // The new name makes this a figure of its own. The old figure has its last value at commit 7 and
  // ends on a worse segment, but has none at commit 15, the newest of the history, so it does not
  // count towards the status.
  for (int c = 8; c < 16; ++c) {
    list.push_back({.id = commit_id(c),
                    .time = 1767225600 + c * 3600,
                    .benches = {bench("kestrova/ingest@n500-instructions node_instructions", 130e6)}});
  }
  const ReportOutcome outcome = report({write("data.js", testing::data_js(list))});
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  EXPECT_THAT(outcome.out, HasSubstr("Commit 4\n")) << "the change is still listed";
}

TEST_F(HistoryTest, CommitsAreOrderedByTheirTimeNotByTheirPlaceInTheFile) {
  std::vector<DataEntry> list = entries({500e6, 500e6, 500e6, 515e6, 515e6, 515e6});
  // After both swaps the file holds commits 5, 3, 2, 1, 4, 0, so neither keeping nor reversing the
  // file's order would pass.
  std::swap(list[0], list[5]);
  std::swap(list[1], list[3]);
  auto commits = read_history({write("data.js", testing::data_js(list))});
  ASSERT_TRUE(commits) << commits.error();
  ASSERT_EQ(commits->size(), 6u);
  for (size_t c = 0; c < 6; ++c) EXPECT_EQ((*commits)[c].id, commit_id(static_cast<int>(c)));
  EXPECT_EQ((*commits)[1].subject, "Commit 1");
  // After the swaps list[0] is commit 5, hence index 5 below. The subject ends at the newline; the
  // two escapes, the tab and the carriage return before it each become one space, which explains
  // the double space after "A" and the one at the end.
  list[0].message = "A \x1b[31mred\x1b[0m\tsubject\r\n\nbody";
  EXPECT_EQ((*read_history({write("data.js", testing::data_js(list))}))[5].subject, "A  [31mred [0m subject ")
      << "printed as it is, so no control character";
}

TEST_F(HistoryTest, ACommitReadTwiceHasTheValuesOfBoth) {
  // A re-run of the record job appends a second entry for the same commit.
  std::vector<DataEntry> list = entries({500e6, 510e6});
  // The copy keeps the id and the time and gets other benches, as a second measurement of one
  // commit would. Commit 1 has noise 1, so its first entry is exactly 510e6.
  list.push_back(list[1]);
  list.back().benches = {bench(kIngestInstructions, 520e6, 3)};
  auto commits = read_history({write("data.js", testing::data_js(list))});
  ASSERT_TRUE(commits) << commits.error();
  ASSERT_EQ(commits->size(), 2u);
  const HistoryModel model = build_history_model(*commits, {}, 0.05);
  ASSERT_EQ(model.figures.size(), 1u);
  const Spread& second = model.figures[0].points[1].value;
  // The median is the middle of the two entries' values, (510e6 + 520e6) / 2, not weighted by
  // runs: 5 to 3 would give 513750000. The run counts add up, and min and max are the outermost of
  // both entries, within 1 because the tracker text rounds them to whole numbers.
  EXPECT_EQ(second.median, 515e6);
  EXPECT_EQ(second.n, 8u) << "5 runs and 3";
  EXPECT_NEAR(second.min, 510e6 * 0.998, 1);
  EXPECT_NEAR(second.max, 520e6 * 1.002, 1);
}

TEST_F(HistoryTest, WhatCannotBePlacedIsOneLineAndExit2) {
  // Builds a file with one suite and one entry, whose commit object the case chooses. It ends in a
  // semicolon, which data_js() leaves out, so the reader meets both endings.
  auto entry_with = [](const nlohmann::json& commit) {
    nlohmann::json root{{"entries", {{"kestrova", {{{"commit", commit}, {"benches", nlohmann::json::array()}}}}}}};
    return "window.BENCHMARK_DATA = " + root.dump() + ";\n";
  };
  RunShape unknown = counted_run(0, 0, 500e6);
  unknown.commit = "unknown";
  RunShape untimed = counted_run(0, 0, 500e6);
  untimed.timestamp = 0;
  write("two/a.json", testing::results_text(counted_run(0, 0, 500e6)));
  write("two/b.json", testing::results_text(counted_run(1, 0, 500e6)));
  write("unknown/a.json", testing::results_text(unknown));
  write("untimed/a.json", testing::results_text(untimed));
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // The write calls run while this array is built, so every file is in place before the first
  // report. The names differ because a shared one would leave just the last text for all cases.
  const Case cases[] = {
      {{write("no-id.js", entry_with({{"timestamp", "2026-01-01T00:00:00Z"}}))},
       "entries.kestrova[0] names no commit (commit.id): it cannot be placed"},
      {{write("no-time.js", entry_with({{"id", commit_id(1)}}))}, "has no commit.timestamp"},
      {{write("bad-time.js", entry_with({{"id", commit_id(1)}, {"timestamp", "yesterday"}}))},
       "has no commit.timestamp"},
      {{write("run.json", testing::results_text(counted_run(0, 0, 500e6)))},
       "a kestrova results file: --history reads a folder of runs per commit"},
      {{write("garbage.js", "window.BENCHMARK_DATA = {")}, "not a benchmark data file"},
      {{write("other.json", "{\"lastUpdate\": 1}")}, "has no entries object"},
      {{(dir_ / "two").string()}, "runs of two commits"},
      {{(dir_ / "unknown").string()}, "the run names no commit (\"unknown\")"},
      {{(dir_ / "untimed").string()}, "the run has no timestamp"},
      {{(dir_ / "missing.js").string()}, "missing.js"},
      {{write("foreign.js", testing::data_js({{.id = commit_id(1), .benches = {bench("BM_Parse", 3)}}}))},
       "the history holds no figure kestrova judges"},
      {{"--base", (dir_ / "two").string(), (dir_ / "two").string()}, "--history takes no --base"},
      {{}, "no history given"},
      // The outputs are checked before the history is read.
      {{"--html", (dir_ / "no-such-dir/page.html").string(), (dir_ / "missing.js").string()}, "no-such-dir"},
  };
  for (const Case& c : cases) {
    const ReportOutcome outcome = report(c.words);
    EXPECT_EQ(outcome.status, 2) << c.error;
    EXPECT_THAT(outcome.err, HasSubstr(c.error));
    // A failure prints exactly one line on the error output and nothing on the standard output, so
    // a script cannot take half a report for a result.
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), outcome.err.empty() ? 0 : 1) << outcome.err;
    EXPECT_EQ(outcome.out, "") << c.error;
  }
}

TEST(IsoTime, AsGitAndTheActionWriteIt) {
  struct Case {
    const char* text;
    std::optional<int64_t> seconds;
  };
  // An offset is subtracted to reach UTC: 19:30 at -04:30 is 24:00, midnight of the next day.
  // Fractions of a second are dropped. A text without a zone has no value, as its moment is
  // unknown, and neither has a month 13.
  const Case cases[] = {
      {"2026-01-01T00:00:00Z", 1767225600},      {"2026-01-01T01:00:00+01:00", 1767225600},
      {"2025-12-31T19:30:00-04:30", 1767225600}, {"2026-01-01T00:00:00.250Z", 1767225600},
      {"2026-01-01 00:00:00", std::nullopt},     {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00", std::nullopt},     {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_iso_time(c.text), c.seconds) << c.text;
}

TEST_F(HistoryTest, TheMarkdownSummaryHasTheFormOfTheComparisons) {
  // The medians below follow from the noise. Commits 0 to 4 have the median 500000000. Commits 5
  // to 8 have noise 0.998, 1, 1.002 and 0.999; the middle two average 0.9995, and 515e6 * 0.9995 =
  // 514742500. That is +2.95 % before rounding down, so +2.9 % is printed, not +3.0 %.
  std::vector<double> counts(9, 500e6);
  for (size_t c = 5; c < 9; ++c) counts[c] = 515e6;
  const std::string data = write("data.js", testing::data_js(entries(counts)));
  const std::string md = (dir_ / "summary.md").string();
  const ReportOutcome outcome = report({"--markdown", md, "--html", (dir_ / "page.html").string(), data});
  ASSERT_EQ(outcome.status, 1) << outcome.err;
  std::ifstream in(md);
  // The parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(text, ::testing::StartsWith("### kestrova history: 1 regression\n\n- **ingest@instructions "
                                          "node\\_instructions +2.9 % since " +
                                          commit_id(5).substr(0, 7) + " (Commit 5), p "));
  EXPECT_THAT(text, HasSubstr("| benchmark | figure | since | before | after | "
                              "change | p |\n|---|"));
  EXPECT_THAT(text, HasSubstr("| ingest@instructions | node\\_instructions | " + commit_id(5).substr(0, 7) +
                              " Commit 5 | 500000000 | 514742500 | +2.9 % |"));
  EXPECT_THAT(text, HasSubstr("**Read**\n\n- 9 commits, "));
  EXPECT_THAT(text, HasSubstr("the history was read from " + data));
}

}  // namespace
}  // namespace kestrova::report

namespace kestrova::report {
namespace {

// The medians a change point prints give the change it prints, to within
// its rounding step, however far the figure's own decimals are from that.
TEST(HistoryWords, TheMediansPrintedGiveTheChangePrinted) {
  const FigureInfo duration = figure_info("ingest", "duration_s"), episodes = figure_info("episodes");
  struct Case {
    FigureInfo info;
    double before, after;
    const char* before_text;
    const char* after_text;
  };
  // Both medians get the same number of decimals, as many as the change needs and for durations at
  // least two. With two, the first case would print 0.04 and 1.08, from which a reader works out
  // +2600.0 %.
  const Case cases[] = {
      {duration, 0.04479, 1.08, "0.04479 s", "1.08000 s"},  // not 0.04 s and 1.08 s for +2311.2 %
      {duration, 10.0, 11.0, "10.00 s", "11.00 s"},
      {duration, 0.125, 0.135, "0.125 s", "0.135 s"},
      {episodes, 3, 4, "3", "4"},
      {duration, 0, 0.5, "0.00 s", "0.50 s"},  // no change in per cent to give
  };
  for (const Case& c : cases) {
    // A median of 0 before has no change in per cent, so 0 stands in for it and the recalculation
    // below is skipped, as it would divide by zero.
    const TrendChange change{.before = c.before, .after = c.after,
                             .change_pct = c.before == 0 ? 0 : (c.after - c.before) / c.before * 100};
    const MediansText text = medians_text(c.info, change);
    EXPECT_EQ(text.before, c.before_text);
    EXPECT_EQ(text.after, c.after_text);
    if (c.before == 0) continue;
    // std::stod reads the leading number and stops at the unit, so the change is worked out from
    // what a reader sees and not from the exact medians.
    const double before = std::stod(text.before), after = std::stod(text.after);
    EXPECT_EQ(fmt::format("{:+.1f}", (after - before) / before * 100), fmt::format("{:+.1f}", change.change_pct))
        << c.before_text;
  }
}

}  // namespace
}  // namespace kestrova::report
