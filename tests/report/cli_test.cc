// kestrova-report as a CI job uses it: files and directories in, a table,
// tracker files and an exit status out.
#include "report/cli.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report_fixtures.h"

namespace kestrova::report {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::RunShape;

// Each test works in a directory of its own with the sides "base" and "new": write_set fills a
// side with results files, and report takes command-line words through parsing and the run inside
// the test process, so status, output and errors are checked as plain values.
class ReportCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    // The process id keeps test processes running at once apart, and the serial keeps the tests of
    // one process apart. The remove_all below clears what an earlier process with the same id may
    // have left.
    dir_ = fs::temp_directory_path() / ("kestrova-report-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "base");
    fs::create_directories(dir_ / "new");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Run i takes ingest_s + 0.1 * i, so three runs from 10 s give 10.0, 10.1 and 10.2. The shape is
  // a copy, which leaves the caller's unchanged. The files are named by run number, so a second
  // call for the same side overwrites them.
  void write_set(const std::string& side, int runs, RunShape shape) {
    const double first = shape.ingest_s;
    for (int i = 0; i < runs; ++i) {
      shape.ingest_s = first + 0.1 * i;
      // The stream is a temporary and closes at the end of the statement, so the file is complete
      // before a report reads it.
      std::ofstream(dir_ / side / ("run-" + std::to_string(i) + ".json")) << testing::results_text(shape);
    }
  }
  ReportOutcome report(std::vector<std::string> words) {
    // The views point into `words`, a parameter held by value, which stays alive until run_report
    // has returned.
    std::vector<std::string_view> views(words.begin(), words.end());
    auto args = parse_report_args(views);
    // A usage error never reaches run_report; it becomes status 2 here, with the parser's message
    // as it stands.
    if (!args) return {.status = 2, .err = args.error()};
    return run_report(*args);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

TEST_F(ReportCliTest, SummaryOfOneSet) {
  write_set("new", 3, {});
  ReportOutcome o = report({path("new")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("phase     figure                        median         min         max  runs  failed\n"));
  EXPECT_THAT(o.out, HasSubstr("ingest    duration_s (s)                 10.10       10.00       10.20     3       0\n"));
  EXPECT_THAT(o.out, HasSubstr("search    total_hits                       400         400         400     3       0\n"));
  EXPECT_EQ(o.err, "");
}

TEST_F(ReportCliTest, ComparisonExitStatusAndNames) {
  write_set("base", 5, {});
  write_set("new", 5, {.ingest_s = 12});
  ReportOutcome o = report({"--base", path("base"), path("new")});
  EXPECT_EQ(o.status, 1);
  // The base runs are 10.0 to 10.4 (median 10.2) and the new ones 12.0 to 12.4 (median 12.2), so
  // the change is 2.0 / 10.2 = 19.6 %. With all five new runs above all five base runs, the exact
  // two-sided p is 2 / 252 = 0.008.
  EXPECT_THAT(o.out, HasSubstr("ingest    duration_s (s)                 10.20       12.20    +19.6 %   0.008  regressed\n"));
  EXPECT_THAT(o.out, HasSubstr("REGRESSION: ingest duration_s +19.6 % (p 0.008)\n"));
  EXPECT_TRUE(o.out.ends_with("1 regression\n")) << o.out;

  ReportOutcome same = report({"--base", path("base"), path("base")});
  EXPECT_EQ(same.status, 0);
  EXPECT_TRUE(same.out.ends_with("no regression\n")) << same.out;

  // A looser threshold lets the same change pass.
  EXPECT_EQ(report({"--threshold", "25", "--base", path("base"), path("new")}).status, 0);
}

// Ingest takes three times as long here, yet with 3 runs a side the exact two-sided p can't fall
// below 2 / 20 = 0.1; with 4 it can reach 2 / 70 = 0.029.
TEST_F(ReportCliTest, TooFewRunsSaySoAndDoNotFail) {
  write_set("base", 3, {});
  write_set("new", 3, {.ingest_s = 30});
  ReportOutcome o = report({"--base", path("base"), path("new")});
  EXPECT_EQ(o.status, 0);
  EXPECT_THAT(o.out, HasSubstr("too few runs\n"));
  EXPECT_THAT(o.out, HasSubstr("\ntoo few runs: 4 a side are needed\n"));
}

TEST_F(ReportCliTest, TrackerFilesParseBack) {
  write_set("new", 4, {});
  ReportOutcome o = report({"--bmf", path("bmf.json"), "--gab", path("gab.json"), path("new")});
  // Stops the test here on failure, as parsing a tracker file that was not written would throw.
  ASSERT_EQ(o.status, 0) << o.err;

  auto bmf = nlohmann::json::parse(read(dir_ / "bmf.json"));
  const auto& ingest = bmf.at("kestrova/ingest");
  // The runs are 10.0, 10.1, 10.2 and 10.3, so the median is the mean of the middle two. The key
  // has hyphens here, while the other tracker file keeps the underscore of duration_s.
  EXPECT_DOUBLE_EQ(ingest.at("duration-s").at("value").get<double>(), 10.15);
  EXPECT_DOUBLE_EQ(ingest.at("duration-s").at("lower_value").get<double>(), 10.0);
  EXPECT_DOUBLE_EQ(ingest.at("duration-s").at("upper_value").get<double>(), 10.3);
  EXPECT_DOUBLE_EQ(ingest.at("peak-rss-mb").at("value").get<double>(), 100);
  EXPECT_TRUE(ingest.contains("end-rss-mb"));
  EXPECT_DOUBLE_EQ(bmf.at("kestrova/restart").at("time-to-serving-ms").at("value").get<double>(), 400);
  EXPECT_FALSE(ingest.contains("episodes")) << "counters are not measures";

  auto gab = nlohmann::json::parse(read(dir_ / "gab.json"));
  ASSERT_TRUE(gab.is_array());
  // Without this flag the test would pass if the ingest entry were absent, since the checks inside
  // the `if` would not run.
  bool found = false;
  for (const auto& entry : gab) {
    EXPECT_TRUE(entry.at("value").is_number());
    if (entry.at("name") == "kestrova/ingest duration_s") {
      found = true;
      EXPECT_EQ(entry.at("unit"), "s");
      EXPECT_DOUBLE_EQ(entry.at("value").get<double>(), 10.15);
      // The least and greatest runs, 10.0 and 10.3, each lie 0.15 from the median 10.15.
      EXPECT_EQ(entry.at("range"), "\u00b1 0.15");
      EXPECT_EQ(entry.at("extra"), "min 10.00, max 10.30 over 4 runs");
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(ReportCliTest, BadInputIsOneLineAndStatusTwo) {
  // A valid set, so that the cases with a bad base or an unwritable output can fail for that
  // reason alone.
  write_set("new", 2, {});
  std::ofstream(dir_ / "garbage.json") << "{ not json";
  // Well-formed JSON with an incomplete phase: the error must name the full path of the absent
  // key, not just the file.
  std::ofstream(dir_ / "shape.json") << R"({"commit": "x", "phases": {"ingest": {"peak_rss_mb": 1, "failed": false}}})";
  std::ofstream(dir_ / "list.json") << "[1, 2]";
  fs::create_directories(dir_ / "empty");
  struct Case {
    std::vector<std::string> args;
    std::string err_start;
  };
  // Only the start of each message is compared, which leaves the tail, such as a JSON parser's own
  // wording, free.
  const Case cases[] = {
      {{path("missing.json")}, "kestrova-report: " + path("missing.json") + ": cannot read: No such file or directory"},
      {{path("garbage.json")}, "kestrova-report: " + path("garbage.json") + ": not JSON: parse error at line 1"},
      {{path("shape.json")}, "kestrova-report: " + path("shape.json") +
                                 ": not a kestrova results file: phases.ingest.end_rss_mb is missing"},
      {{path("list.json")}, "kestrova-report: " + path("list.json") + ": not a kestrova results file: the top level"},
      {{path("empty")}, "kestrova-report: " + path("empty") + ": no .json results files in this directory"},
      {{"--base", path("garbage.json"), path("new")}, "kestrova-report: " + path("garbage.json") + ": not JSON"},
      {{"--html", path("no/such/dir/r.html"), path("new")}, "kestrova-report: cannot write " + path("no/such/dir/r.html")},
  };
  for (const Case& c : cases) {
    ReportOutcome o = report(c.args);
    EXPECT_EQ(o.status, 2) << c.args[0];
    EXPECT_TRUE(o.err.starts_with(c.err_start)) << o.err;
    // Exactly one newline means that a library's message can't spread the error over several
    // lines.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
}

TEST_F(ReportCliTest, UsageErrors) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  };
  const Case cases[] = {
      {{}, "no results files given (see --help)"},
      {{"--bogus", "x"}, "unknown option \"--bogus\" (see --help)"},
      {{"x.json", "--base"}, "--base needs a value"},
      {{"--alpha", "1.5", "x.json"}, "--alpha must lie between 0 and 1"},
      {{"--alpha", "abc", "x.json"}, "--alpha needs a number, not \"abc\""},
      {{"--threshold", "-1", "x.json"}, "--threshold must be a percentage of 0 or more"},
  };
  for (const Case& c : cases) {
    auto args = parse_report_args(c.args);
    // Must stop the test on failure: error() may not be called on a result that holds a value.
    ASSERT_FALSE(args);
    EXPECT_EQ(args.error(), c.error);
  }
  // Help is asked for after a file name, so the parser has to accept it in any position, not just
  // first.
  std::vector<std::string_view> help = {"x.json", "--help"};
  auto args = parse_report_args(help);
  ASSERT_TRUE(args);
  EXPECT_TRUE(args->help);
}

TEST_F(ReportCliTest, UnknownKeysAreIgnored) {
  std::string text = testing::results_text({});
  // If the key sought were absent, find would return npos and insert would throw, so a change in
  // the fixture's text can't quietly empty this test.
  text.insert(text.find("\"phases\""), "\"runner\": {\"os\": \"linux\"}, ");
  text.insert(text.find("\"episodes\""), "\"note\": \"hello\", \"ratio\": 0.5, ");
  std::ofstream(dir_ / "extra.json") << text;
  ReportOutcome o = report({path("extra.json")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, ::testing::Not(HasSubstr("note")));
  // The spaces make this match a figure's name in the table, not the same letters inside a longer
  // word.
  EXPECT_THAT(o.out, ::testing::Not(HasSubstr(" ratio ")));
  // The known counter right after the inserted keys must still be read, so ignoring a key doesn't
  // drop its neighbours.
  EXPECT_THAT(o.out, HasSubstr("ingest    episodes "));
}

}  // namespace
}  // namespace kestrova::report
