// kestrova-report's text outputs byte for byte against the files in
// tests/report/expected/: the table on standard output, the pull-request
// summary and the tracker files. They are read by scripts and trackers, so
// a change to the page (or anything else) must not move a byte of them.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "report/cli.h"
#include "report_fixtures.h"
#include "support/test_dir.h"

namespace kestrova::report {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Five runs a side, the sides on different hosts: see mixed_host_run.
void write_runs(const fs::path& dir) {
  for (const bool newer : {false, true}) {
    const fs::path side = dir / (newer ? "new" : "base");
    fs::create_directories(side);
    for (int run = 0; run < 5; ++run) {
      std::ofstream(side / fmt::format("run-{}.detail.json", run))
          << testing::results_text(testing::mixed_host_run(newer, run));
    }
  }
}

// With a base, the verdict table, the summary and the tracker files (of the
// new side's runs); without one, the summary table.
TEST(ReportOutputs, TablesSummaryAndTrackerFilesMatchTheirExpectedBytes) {
  for (const bool with_base : {true, false}) {
    const std::string name = with_base ? "comparison" : "summary";  // the expected files are "{name}.{output}"
    SCOPED_TRACE(name);
    const kestrova::testing::TestDir dir;
    write_runs(dir.path());
    std::vector<std::string> words;
    if (with_base) {
      words = {"--base",  (dir / "base").string(),        "--bmf",      (dir / "bmf.json").string(),
               "--gab",   (dir / "gab.json").string(),    "--markdown", (dir / "summary.md").string(),
               "--html",  (dir / "report.html").string()};
    }
    words.push_back((dir / "new").string());
    std::vector<std::string_view> views(words.begin(), words.end());
    auto args = parse_report_args(views);
    ASSERT_TRUE(args) << args.error();
    const ReportOutcome outcome = run_report(*args);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, with_base ? 1 : 0);

    std::vector<std::pair<std::string, std::string>> outputs = {{"stdout.txt", outcome.out}};
    if (with_base) {
      outputs.emplace_back("bmf.json", read(dir / "bmf.json"));
      outputs.emplace_back("gab.json", read(dir / "gab.json"));
      // The summary names where the runs were read from: this test's own directory.
      outputs.emplace_back("summary.md", replaced(read(dir / "summary.md"), dir.path().string(), "DIR"));
    }
    for (const auto& [output, actual] : outputs) {
      const fs::path expected = fs::path(EXPECTED_DIR) / (name + "." + output);
      const fs::path now = fs::path(ACTUAL_DIR) / (name + "." + output);
      fs::create_directories(now.parent_path());
      std::ofstream(now, std::ios::binary) << actual;
      EXPECT_EQ(actual, read(expected)) << expected.string() << " differs from this output, kept in " << now.string();
    }
  }
}

}  // namespace
}  // namespace kestrova::report
