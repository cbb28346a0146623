/*
 * Compares the JSON report and the text table built from a list of Phase records with their exact
 * expected text, so spacing, key order and rounding are all part of what is checked. The number
 * formatting and string quoting have tests of their own, as does the lookup of the commit id. The
 * report tests pin GITHUB_SHA and mask the timestamp, the two values that would differ from run to
 * run. The commit tests change the environment and the working directory, which belong to the
 * whole process, so these tests must not run in parallel threads.
 */
#include "run/results_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "support/test_dir.h"

namespace kestrova {
namespace {

// The names are views and own no text, so pass literals, as the tests here do. The designated
// initializers must stay in the order in which Phase declares its fields.
Phase phase(std::string_view name, double peak, double end, double duration, bool failed,
            std::vector<std::pair<std::string_view, int64_t>> extras) {
  return Phase{.name = name, .extras = std::move(extras), .peak_rss_mb = peak, .end_rss_mb = end,
               .duration_s = duration, .failed = failed};
}

// Only a bare run of digits is masked: `"timestamp": 1700000000,` becomes `"timestamp": T,`. A
// quoted or negative value stays as it is, and the comparison then fails.
std::string without_timestamp(std::string json) {
  return std::regex_replace(json, std::regex("\"timestamp\": [0-9]+"), "\"timestamp\": T");
}

// With GITHUB_SHA set, the expected "commit" line does not depend on the directory or repository
// the tests run in.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("GITHUB_SHA", "unknown", 1); }
  void TearDown() override { ::unsetenv("GITHUB_SHA"); }
};

TEST(Fixed, RoundsTheStoredValue) {
  struct Case {
    double value;
    int precision;
    std::string_view text;
  };
  // The double nearest 0.05 lies slightly above it, so it rounds up to 0.1, while 0.25 is stored
  // exactly and the tie goes to the even digit, 0.2. A small negative value keeps its sign, and
  // 1e20 is written out without an exponent.
  const Case cases[] = {{0.05, 1, "0.1"},   {0.25, 1, "0.2"},     {120.5, 2, "120.50"}, {120.5, 1, "120.5"},
                        {35.27, 2, "35.27"}, {0.0, 1, "0.0"},      {-0.04, 1, "-0.0"},   {1e20, 1, "100000000000000000000.0"},
                        {123456789.0, 1, "123456789.0"}};
  for (const Case& c : cases) EXPECT_EQ(fixed(c.value, c.precision), c.text) << c.value;
}

TEST(Fixed, TextLongerThanAnyBufferComesOutWhole) {
  std::string text = fixed(1e308, 100);
  // 1e308 has 309 digits before the point, then come the point and the 100 decimals asked for. The
  // digits after the first zeros are those of the stored double, which is not exactly a power of
  // ten.
  EXPECT_EQ(text.size(), 309u + 1 + 100);
  EXPECT_TRUE(text.starts_with("1000000000000000010979")) << text.substr(0, 30);
  EXPECT_TRUE(text.ends_with("." + std::string(100, '0')));
}

TEST(Jstr, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(json_string(""), "\"\"");
  EXPECT_EQ(json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(json_string("\n\t\x01"), "\"\\n\\t\\u0001\"");
  EXPECT_EQ(json_string("\xc3\xa9"), "\"\xc3\xa9\"");
}

TEST_F(ReportTest, JsonMatchesTheDocumentedExample) {
  std::vector<Phase> phases = {
      phase("ingest", 412.3, 398.0, 35.27, false, {{"episodes", 200}}),
      phase("enrich", 530.9, 501.2, 120.5, false, {{"episodic_committed", 200}, {"target", 200}, {"entities", 57}}),
  };
  // 2147483648 bytes / 1048576 gives the ceiling of 2048. Memory has one decimal and duration two,
  // so 120.5 becomes 120.50. The extras follow "failed" in the order given.
  EXPECT_EQ(without_timestamp(build_json(phases, 2147483648ULL)),
            "{\n"
            "  \"commit\": \"unknown\",\n"
            "  \"timestamp\": T,\n"
            "  \"phases\": {\n"
            "    \"ingest\": {\n"
            "      \"peak_rss_mb\": 412.3,\n"
            "      \"end_rss_mb\": 398.0,\n"
            "      \"duration_s\": 35.27,\n"
            "      \"failed\": false,\n"
            "      \"episodes\": 200\n"
            "    },\n"
            "    \"enrich\": {\n"
            "      \"peak_rss_mb\": 530.9,\n"
            "      \"end_rss_mb\": 501.2,\n"
            "      \"duration_s\": 120.50,\n"
            "      \"failed\": false,\n"
            "      \"episodic_committed\": 200,\n"
            "      \"target\": 200,\n"
            "      \"entities\": 57\n"
            "    }\n"
            "  },\n"
            "  \"budget\": {\n"
            "    \"detected_ceiling_mb\": 2048\n"
            "  }\n"
            "}\n");
}

TEST_F(ReportTest, JsonOfEmptyListAndOfRecordWithoutExtras) {
  // One byte short of a MiB divides down to 0, so the ceiling is cut, not rounded.
  EXPECT_NE(build_json({}, 1048575).find("  \"phases\": {\n  },\n  \"budget\": {\n    \"detected_ceiling_mb\": 0\n"),
            std::string::npos);
  std::string json = build_json({phase("restart", 0, 0, 1, true, {})}, 0);
  // Without extras "failed" is the last key, and a comma after it would make the JSON invalid.
  EXPECT_NE(json.find("      \"failed\": true\n    }\n  },"), std::string::npos) << json;
}

TEST_F(ReportTest, TimestampIsCurrentUnixSeconds) {
  std::string json = build_json({}, 0);
  // The matches point into `json`, so the string has to be a named variable that outlives them.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(json, m, std::regex("\"timestamp\": ([0-9]+),")));
  long long stamp = std::stoll(m[1]);
  EXPECT_NEAR(stamp, static_cast<long long>(std::time(nullptr)), 5);
}

TEST(Table, MatchesTheDocumentedExample) {
  std::vector<Phase> phases = {
      phase("ingest", 412.3, 398.0, 35.27, false, {{"episodes", 200}}),
      phase("enrich", 530.9, 501.2, 120.5, false, {{"episodic_committed", 200}, {"target", 200}, {"entities", 57}}),
      phase("restart", 0, 0, 121.0, true, {{"time_to_serving_ms", -1}}),
  };
  std::string table;
  for (const auto& piece : table_pieces(phases, 2147483648ULL)) table += piece;
  // The table shows durations with one decimal, so 35.27 reads 35.3 here but 35.27 in the JSON. An
  // extra of -1 is printed like any other number.
  EXPECT_EQ(table,
            "\n"
            "  phase     peak_mb   end_mb   dur_s   status  detail\n"
            "  --------  --------  -------  ------  ------  ------------------------------\n"
            "  ingest       412.3    398.0    35.3      ok  episodes=200\n"
            "  enrich       530.9    501.2   120.5      ok  episodic_committed=200 target=200 entities=57\n"
            "  restart        0.0      0.0   121.0    FAIL  time_to_serving_ms=-1\n"
            "  budget: detected_ceiling_mb=2048\n"
            "\n");
}

TEST(Table, WideValuesAreNotCutAndEmptyDetailEndsAfterStatus) {
  auto pieces = table_pieces({phase("verylongname", 123456789.0, 1, 2, false, {})}, 0);
  // Two pieces come before the rows and one after them, so the single phase is at index 2. Its
  // peak is 11 characters in a column of 8 and pushes the rest of the row to the right.
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[2], "  verylongname  123456789.0      1.0     2.0      ok  \n");
}

TEST(Commit, LookupOrder) {
  struct Case {
    const char* sha;  // nullptr: unset
    bool in_repository;
    std::string expected;  // empty: a 40-hex git id
  };
  namespace fs = std::filesystem;
  const testing::TestDir temp;
  // Git also searches the parent directories, so the "unknown" cases hold only while the temporary
  // directory is not itself inside a repository.
  const fs::path& outside = temp.path();
  fs::path repo = outside / "repo";
  fs::create_directories(repo);
  // The identity is given on the command line so that the commit works on a machine without git
  // configuration. A commit is needed because an empty repository has no id to report.
  ASSERT_EQ(std::system(("cd " + repo.string() +
                         " && git init -q && git -c user.email=t@t -c user.name=t commit -q --allow-empty -m x")
                            .c_str()),
            0);
  fs::path cwd = fs::current_path();
  // The first value comes back raw, since quoting is the JSON writer's work. A variable that is
  // set but empty counts as unset.
  const Case cases[] = {
      {"abc\"\\", false, "abc\"\\"},
      {"", false, "unknown"},
      {nullptr, false, "unknown"},
      {nullptr, true, ""},
  };
  for (const Case& c : cases) {
    if (c.sha) {
      ::setenv("GITHUB_SHA", c.sha, 1);
    } else {
      ::unsetenv("GITHUB_SHA");
    }
    fs::current_path(c.in_repository ? repo : outside);
    std::string commit = commit_id();
    if (c.expected.empty()) {
      EXPECT_TRUE(std::regex_match(commit, std::regex("[0-9a-f]{40}"))) << commit;
    } else {
      EXPECT_EQ(commit, c.expected);
    }
  }
  // Later tests would otherwise start in a directory that belongs to this test.
  fs::current_path(cwd);
  ::unsetenv("GITHUB_SHA");
}

TEST(Commit, GitOutputLosesUnicodeWhiteSpace) {
  namespace fs = std::filesystem;
  const testing::TestDir temp;
  const fs::path& bin = temp.path();
  // EM SPACE before, NO-BREAK SPACE and IDEOGRAPHIC SPACE after.
  std::ofstream(bin / "git") << "#!/bin/sh\nprintf '\\342\\200\\203abc123\\302\\240\\343\\200\\200\\n'\n";
  // The stream above is a temporary, closed at the end of its statement, so the script is complete
  // and no longer open for writing when it is run.
  fs::permissions(bin / "git", fs::perms::owner_all);
  // Copied before setenv, which may invalidate the pointer getenv returned. The script's directory
  // goes first in PATH so that its `git` is found before a real one.
  std::string saved_path = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
  ::unsetenv("GITHUB_SHA");
  std::string commit = commit_id();
  ::setenv("PATH", saved_path.c_str(), 1);
  EXPECT_EQ(commit, "abc123");
}

}  // namespace
}  // namespace kestrova
