// The results file's keys and the decimals its figures are written with:
// the harness writes them, kestrova-report reads them, and both take them
// from here.
#pragma once

#include <string_view>

namespace kestrova::results_format {

inline constexpr std::string_view kCommit = "commit";
inline constexpr std::string_view kTimestamp = "timestamp";
inline constexpr std::string_view kPhases = "phases";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kBudget = "budget";
inline constexpr std::string_view kCeiling = "detected_ceiling_mb";

// A measured figure of every phase, written with a fixed number of decimals.
struct Figure {
  std::string_view key;
  int decimals;
};
inline constexpr Figure kPeakRss{"peak_rss_mb", 1};
inline constexpr Figure kEndRss{"end_rss_mb", 1};
inline constexpr Figure kDuration{"duration_s", 2};
inline constexpr Figure kPhaseFigures[] = {kPeakRss, kEndRss, kDuration};

// The restart's measured figure, a whole number kept among its counters.
inline constexpr std::string_view kTimeToServing = "time_to_serving_ms";

// Counters that record what a run was asked to do rather than what it measured.
inline constexpr std::string_view kEpisodes = "episodes";  // ingest
inline constexpr std::string_view kTarget = "target";      // enrich
inline constexpr std::string_view kQueries = "queries";    // search

}  // namespace kestrova::results_format
