// What the report knows of each figure of a results file: its unit, how it
// is printed and titled, and which changes of it can be a verdict.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kestrova::report {

struct FigureInfo {
  std::string_view name;         // its key in the results file
  std::string_view unit{};       // "MiB", "s", "ms"; "" for a counter
  std::string_view title{};      // "peak RSS": headlines and charts
  int decimals = 0;              // as the results file holds it
  double floor = 0;              // the least change that can regress
  double threshold = 0;          // the least relative change that can regress; 0 for the rules' own
  double resolution = 0;         // the step of the clock it is read with; 0 for none
  std::string_view not_judged{};  // why it is shown but never judged; empty when it is judged
  bool detail_only = false;       // found in detail documents only
  bool phase_chart = false;       // drawn on the page as bars per phase
  // Counted by valgrind itself (instructions, heap peak): what a run under
  // valgrind does not distort.
  bool exact_under_valgrind = false;
  // Its measure in tracker files (and its unit in github-action-benchmark's);
  // empty for its name in kebab case.
  std::string_view measure{};
};

// How often the harness counted the enrich wait and probed the restarted
// node: the steps of the clocks two figures are read with. A detail document
// records them; a plain results file was made with these.
struct PollIntervals {
  double enrich_poll_s = 3;
  double serving_probe_ms = 250;
};

// The largest figure the report believes: far above any real run's.
inline constexpr double kMaxFigure = 1e15;

// The unit of a figure in bytes: charted in MiB.
inline constexpr std::string_view kBytesUnit = "bytes";

// Why a figure of a run under valgrind or heaptrack is shown but not judged.
inline constexpr std::string_view kUnderValgrind = "under a profiler";

// The measured figures in report order.
std::span<const FigureInfo> measured_figures();

// A latency percentile of a detail document judged as a figure of its own:
// `percentile` of the calls of `kind` is the figure `figure`.
struct JudgedLatency {
  std::string_view kind;        // "add_episode"
  std::string_view percentile;  // "p50_ms"
  std::string_view figure;      // "add_episode_p50_ms"
};
std::span<const JudgedLatency> judged_latencies();

// `name` as measured in `phase`, read at `intervals`; a counter (a name not
// measured) gets an entry with its name and nothing else. `under_valgrind`:
// of runs whose node ran under valgrind, where only what valgrind counts
// itself is judged.
FigureInfo figure_info(std::string_view phase, std::string_view name, const PollIntervals& intervals = {},
                       bool under_valgrind = false);
// What `name` is in any phase: its unit, title and decimals.
inline FigureInfo figure_info(std::string_view name) { return figure_info({}, name); }

bool is_counter(std::string_view name);

// A figure's floor as the help and the page print it, with the threshold of
// its own where it has one: "2 MiB", "20 ms", "100000 (threshold 1 %)".
std::string floor_text(const FigureInfo& figure);

// The floors as the page words them: "peak RSS 2 MiB, end RSS 2 MiB,
// duration 20 ms, ... and heap peak 65536 bytes (threshold 2 %)". The help
// lists the same floor_text a line each.
std::string floors_text();

}  // namespace kestrova::report
