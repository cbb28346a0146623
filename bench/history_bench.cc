// The time --history takes on a long record: github-action-benchmark's
// data.js of COMMITS commits of 40 figures (default 500), read, tested and
// rendered (the text, the page and the Markdown), against reading the same
// file alone. Prints the medians of ROUNDS interleaved rounds and their ratio.
//   history_bench [COMMITS [ROUNDS]]
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "report/cli.h"
#include "report/read/history_input.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Four phases times ten figures give the 40 benches per commit that main's printed line states as
// fixed text, so a change to either list must be matched there.
constexpr const char* kPhases[] = {"ingest", "enrich", "search", "restart"};
constexpr const char* kFigures[] = {"peak_rss_mb",   "end_rss_mb",         "duration_s",         "node_cpu_s",
                                    "hwm_mb",        "add_episode_p50_ms", "add_episode_p99_ms", "search_p50_ms",
                                    "search_p99_ms", "time_to_serving_ms"};

// Each figure drifts by noise of 1 % and steps by 5 % at a few commits.
std::string data_js(int commits) {
  // The fixed seed makes runs of one build with the same COMMITS time the same data.
  std::mt19937_64 random(500);
  std::normal_distribution<double> noise(0, 0.01);
  json list = json::array();
  for (int c = 0; c < commits; ++c) {
    json benches = json::array();
    for (const char* phase : kPhases) {
      for (size_t f = 0; f < std::size(kFigures); ++f) {
        // The integer division turns the commit number into steps, and f * 37 staggers them so the
        // figures don't all jump at one commit. For f = 0 the level is 100, then 105 from commit
        // 150 and 110 from 300. For f = 4 the offset is 148, so 500 becomes 525 at commit 2. Steps
        // add 5 % of the base and do not compound.
        const double level = 100.0 * (1 + f) * (1 + 0.05 * ((c + static_cast<int>(f) * 37) / 150));
        const double value = std::round(level * (1 + noise(random)) * 100) / 100;
        benches.push_back({{"name", fmt::format("kestrova/{} {}", phase, kFigures[f])},
                           {"unit", "ms"},
                           {"value", value},
                           {"range", "± 1"},
                           {"extra", fmt::format("min {:.2f}, max {:.2f} over 5 runs", value * 0.99, value * 1.01)}});
      }
    }
    // Padded to 40 hex digits, the length of a full git SHA-1, and distinct per commit because c
    // is added in.
    const std::string id = fmt::format("{:040x}", 0xc0ffee0000ull + static_cast<unsigned>(c));
    char time[32];
    const std::time_t t = 1767225600 + c * 3600;
    std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    // The same instant goes in twice: as UTC text in the commit and as milliseconds in "date".
    list.push_back({{"commit", {{"id", id}, {"message", fmt::format("Commit {}\n\nbody", c)}, {"timestamp", time}}},
                    {"date", static_cast<int64_t>(t) * 1000},
                    {"tool", "customSmallerIsBetter"},
                    {"benches", benches}});
  }
  // The prefix makes the file a JavaScript assignment, so a reader has to get past it before
  // parsing JSON.
  return "window.BENCHMARK_DATA = " + json{{"entries", {{"kestrova", list}}}}.dump(2);
}

template <typename Work>
double seconds_of(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy, so the caller's order stays. An even count gives the upper middle value: the
// third of four. Needs at least one value.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int commits = argc > 1 ? std::atoi(argv[1]) : 500;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  // A writable array, because mkdtemp fills in the X's in place.
  char dir_name[] = "/tmp/kestrova-history-bench-XXXXXX";
  if (::mkdtemp(dir_name) == nullptr) return 2;
  const fs::path dir = dir_name;
  const std::string data = (dir / "data.js").string();
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // first timed read.
  std::ofstream(data) << data_js(commits);
  const std::vector<std::string> words = {
      "--history", "--html", (dir / "page.html").string(), "--markdown", (dir / "summary.md").string(), data};
  // The views point into the strings of words, which must outlive them.
  const std::vector<std::string_view> views(words.begin(), words.end());
  const auto args = kestrova::report::parse_report_args(views);
  std::vector<double> reading, whole;
  int status = -1;
  for (int round = 0; round < rounds; ++round) {
    // A failed read aborts, since its short time would distort the median.
    reading.push_back(seconds_of([&] {
      if (!kestrova::report::read_history({data})) std::abort();
    }));
    whole.push_back(seconds_of([&] { status = kestrova::report::run_report(*args).status; }));
  }
  std::printf(
      "%d commits of 40 figures, data.js %.1f MB, exit %d: --history %.3f s "
      "(text, page and Markdown), "
      "reading the file alone %.3f s, ratio %.2f (medians of %d rounds)\n",
      commits, static_cast<double>(fs::file_size(data)) / 1e6, status, median(whole), median(reading),
      median(whole) / median(reading), rounds);
  // Only after the printing above, which still asks for the file's size.
  fs::remove_all(dir);
  return 0;
}
