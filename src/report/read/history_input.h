// Reading a history: the commits of github-action-benchmark's data file
// (data.js, as kestrova's tracker file fills it) and of folders of kestrova
// runs, one folder per commit, merged by commit and ordered by the time
// their records give.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::report {

// One commit's value of a series as one source gives it: a run's figure,
// or the median and spread a tracker file's entry gives over its runs.
struct SeriesValue {
  double median = 0, min = 0, max = 0;
  size_t runs = 1;
};

// A commit of the history with everything read for it.
struct CommitRecord {
  std::string id;
  std::string subject{};  // the first line of its message; "" where no source says
  int64_t time = 0;       // Unix seconds: the commit's time, or its earliest run's
  size_t runs = 0;
  // By series, "kestrova/<phase><suffix> <figure>" as the tracker files
  // name them: every value read for this commit.
  std::map<std::string, std::vector<SeriesValue>> values{};
};

// "2026-01-01T09:00:00+01:00" (or "...Z", with or without fractions of a
// second) in Unix seconds; none for any other text.
std::optional<int64_t> parse_iso_time(std::string_view text);

// The commits of every path, oldest first (by time, those of one time in
// the order read): a directory is one commit's runs, a file a benchmark
// data file (data.js, or the JSON it holds). A commit named by several
// sources has all their values. Errors name the path and what is wrong: a
// run or entry without a commit or a time cannot be placed, a folder whose
// runs name two commits is not one commit.
[[nodiscard]] std::expected<std::vector<CommitRecord>, std::string> read_history(const std::vector<std::string>& paths);

}  // namespace kestrova::report
