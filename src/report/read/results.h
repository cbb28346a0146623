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

#include "report/read/call_graph_record.h"
#include "report/read/figures.h"

namespace kestrova::report {

// One phase of one run. Figures are the measured values (peak_rss_mb,
// end_rss_mb, duration_s and, for the restart, time_to_serving_ms); counters
// are the phase's other whole numbers (episodes, total_hits, ...).
struct PhaseRecord {
  std::map<std::string, double> figures;
  std::map<std::string, int64_t> counters;
  bool failed = false;
};

// A phase's place on the run's clock, in seconds since the run began.
struct PhaseSpan {
  std::string phase;
  double start_s = 0;
  double end_s = 0;
};

// One frame of an allocation site's call path: the function ("0x4A5B6C"
// when unnamed) and where in it ("store.cc:180"; "" when unknown).
struct StackFrame {
  std::string function;
  std::string location;
};

// An allocation site of a phase: its bytes in use at the phase's heap peak,
// the allocations it made in the phase (0 where the document does not say)
// and its call path, the site's own frame first, then its callers outward.
struct AllocationSite {
  double bytes = 0;
  std::vector<StackFrame> frames;
  double allocations = 0;
};

// What a detail document adds to a run beyond the figures it judges (those
// join the phases' figures).
struct RunDetail {
  std::vector<PhaseSpan> spans;
  // Phase, then kind of call, then "p50_ms" ... "max_ms", in milliseconds.
  std::map<std::string, std::map<std::string, std::map<std::string, double>>> latency;
  std::vector<std::pair<double, double>> timeline;  // seconds since the start, MiB
  // The load phase's rate achieved and its successful answers second by
  // second, when the run had one.
  std::optional<double> achieved_rps;
  std::vector<double> answered_per_second;
  // Phase, then its functions with the largest self cost, largest first:
  // [name, instructions].
  std::map<std::string, std::vector<std::pair<std::string, double>>> functions;
  // Phase, then its call graph, bounded as the harness wrote it.
  std::map<std::string, CallGraphRecord> call_graphs;
  // Phase, then the largest allocation sites at its heap peak, largest first.
  std::map<std::string, std::vector<AllocationSite>> heap_sites;
  // Phase, then the sites that allocated most often in it, most first.
  std::map<std::string, std::vector<AllocationSite>> allocation_sites;
  // The profiler the node ran under ("valgrind-3.19.0", "heaptrack 1.4.0");
  // empty when it ran plain.
  std::string valgrind;
  // Its tool: "callgrind" (--instructions), "heaptrack" or, in older
  // documents, "massif" (--heap); empty when the node ran plain.
  std::string valgrind_tool;
  // The run record, as text; "" for what the document does not say. The
  // host is the kernel and the machine (CPU, cores, memory), its load apart.
  std::string version, node_path, node_sha256, host, machine, kernel, started_at;
  std::optional<double> load{};  // the one-minute load average at the start
};

struct RunFile {
  std::string path;       // as named on the command line
  std::string real_path;  // the file itself, whatever name reached it; "" for a pipe or a device
  std::string commit = "unknown";
  int64_t timestamp = 0;
  std::map<std::string, PhaseRecord> phases;
  std::optional<int64_t> budget_mb;
  std::optional<RunDetail> detail;  // from a detail document
  PollIntervals intervals;          // as the detail document recorded them
  // The results file's contents in one canonical text: a detail document
  // and the results file of the same run have the same.
  std::string results_text;
};

// The largest file read: a results file is about 1 KB.
inline constexpr uintmax_t kMaxFileBytes = 64u << 20;

// Parses the text of a results file or a detail document. Unknown keys are
// ignored. Returns
// "{path}: not JSON: {reason}" or "{path}: not a kestrova results file:
// {what is wrong}"; a figure that is not finite, above kMaxFigure, or
// negative in a phase that passed is wrong.
[[nodiscard]] std::expected<RunFile, std::string> parse_results(std::string_view text, const std::string& path);

// Reads and parses one file; "cannot read {path}: {reason}" when it cannot
// be read or is larger than kMaxFileBytes.
[[nodiscard]] std::expected<RunFile, std::string> read_results(const std::filesystem::path& path);

// Reads every file named, a directory standing for the .json files in it
// (sorted by name). A file reached twice, by one name or two, is read once
// (a pipe or a device is read each time it is named);
// a results file whose run also comes as a detail document is left out.
// Fails on the first unreadable or malformed file, and for a directory
// without results files.
[[nodiscard]] std::expected<std::vector<RunFile>, std::string> read_set(const std::vector<std::string>& paths);

// Both sides of a comparison. Bad input: a run on both sides (one file
// twice, by any names, or a results file and its own detail document), and a
// folder with runs on both sides, which is what a shell pattern after
// --base makes ("--base old/*.json new/*.json" gives --base one file);
// each error is one line with its fix.
struct RunSets {
  std::vector<RunFile> base, next;
};
[[nodiscard]] std::expected<RunSets, std::string> read_sets(const std::vector<std::string>& base,
                                                            const std::vector<std::string>& next);

}  // namespace kestrova::report
