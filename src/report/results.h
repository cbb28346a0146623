// Reading kestrova's results files: the one tie between the report and the
// harness is the shape of that file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::report {

// One phase of one run. Figures are the measured values (peak_rss_mb,
// end_rss_mb, duration_s and, for the restart, time_to_serving_ms); counters
// are the phase's other whole numbers (episodes, total_hits, ...).
struct PhaseRecord {
  std::map<std::string, double> figures;
  std::map<std::string, int64_t> counters;
  bool failed = false;
};

struct RunFile {
  std::string path;       // as named on the command line
  std::string real_path;  // the file itself, whatever name reached it
  std::string commit = "unknown";
  int64_t timestamp = 0;
  std::map<std::string, PhaseRecord> phases;
  std::optional<int64_t> budget_mb;
};

// The largest figure the report believes: far above any real run's.
inline constexpr double kMaxFigure = 1e15;
// The largest file read: a results file is about 1 KB.
inline constexpr uintmax_t kMaxFileBytes = 64u << 20;

// Parses the text of a results file. Unknown keys are ignored. Returns
// "{path}: not JSON: {reason}" or "{path}: not a kestrova results file:
// {what is wrong}"; a figure that is not finite, above kMaxFigure, or
// negative in a phase that passed is wrong.
[[nodiscard]] std::expected<RunFile, std::string> parse_results(std::string_view text, const std::string& path);

// Reads and parses one file; "{path}: cannot read: {reason}" when it cannot
// be read or is larger than kMaxFileBytes.
[[nodiscard]] std::expected<RunFile, std::string> read_results(const std::filesystem::path& path);

// Reads every file named, a directory standing for the .json files in it
// (sorted by name). A file reached twice, by one name or two, is read once.
// Fails on the first unreadable or malformed file, and for a directory
// without results files.
[[nodiscard]] std::expected<std::vector<RunFile>, std::string> read_set(const std::vector<std::string>& paths);

// Both sides of a comparison; a run on both sides is bad input.
struct RunSets {
  std::vector<RunFile> base, next;
};
[[nodiscard]] std::expected<RunSets, std::string> read_sets(const std::vector<std::string>& base,
                                                            const std::vector<std::string>& next);

}  // namespace kestrova::report
