// Histories for the --history tests: github-action-benchmark data files as
// its action appends them, built from tracker files or from a few numbers.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kestrova::report::testing {

// A commit's entry: its id, message, time and the tracker file's benches.
struct DataEntry {
  std::string id;
  std::string message{};
  int64_t time = 1767225600;
  nlohmann::json benches = nlohmann::json::array();
};

inline std::string iso_time(int64_t time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// data.js as github-action-benchmark writes it to gh-pages.
inline std::string data_js(const std::vector<DataEntry>& entries, const std::string& suite = "kestrova") {
  nlohmann::json list = nlohmann::json::array();
  for (const DataEntry& e : entries) {
    list.push_back({{"commit",
                     {{"author", {{"name", "A. Developer"}}},
                      {"id", e.id},
                      {"message", e.message},
                      {"timestamp", iso_time(e.time)},
                      {"url", "https://github.com/example/node/commit/" + e.id}}},
                    {"date", e.time * 1000},
                    {"tool", "customSmallerIsBetter"},
                    {"benches", e.benches}});
  }
  const nlohmann::json root{
      {"lastUpdate", 1767225600000}, {"repoUrl", "https://github.com/example/node"}, {"entries", {{suite, list}}}};
  return "window.BENCHMARK_DATA = " + root.dump(2);
}

// One bench as the tracker file writes it: the median over `runs` runs,
// spread 0.2 % a side.
inline nlohmann::json bench(const std::string& name, double value, int runs = 5) {
  return {{"name", name},
          {"unit", "instructions"},
          {"value", value},
          {"range", "± 0"},
          {"extra", fmt::format("min {:.0f}, max {:.0f} over {} runs", value * 0.998, value * 1.002, runs)}};
}

// A 40-hex commit id for commit `n`.
inline std::string commit_id(int n) { return fmt::format("{:02x}c0ffee{:032x}", n, n); }

}  // namespace kestrova::report::testing
