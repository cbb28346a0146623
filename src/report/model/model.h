// What kestrova-report shows, computed once from the runs read: the sides,
// the phases and figures in order with their spreads and failure counts,
// the verdicts, the chart series and the run records. The page, the tracker
// files and the tables only read it (runs -> model -> outputs), so a
// renderer is tested with a model and never needs runs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/judge/call_paths.h"
#include "report/judge/compare.h"
#include "report/judge/function_costs.h"
#include "report/judge/heap_sites.h"
#include "report/judge/run_set.h"
#include "report/read/results.h"
#include "report/stats/stats.h"

namespace kestrova::report {

// A figure of a phase on each side, over the runs where the phase passed.
struct FigureSpreads {
  std::string figure{};
  std::vector<Spread> sides{};  // one per side; n == 0 where no run has it
};

// A phase over every side.
struct PhaseModel {
  std::string phase{};
  std::vector<PhaseRuns> runs{};         // one per side; a run without the phase is not counted
  std::vector<FigureSpreads> figures{};  // report order: the measured figures, then the counters
};

// `figure` of `phase`; nullptr when no run of any side has it there.
const FigureSpreads* find_figure(const PhaseModel& phase, std::string_view figure);

// A host some runs were made on ("Linux 6.1 · Intel Xeon · 2 cores ·
// 7936 MiB") and which of them, as named on the command line, in the order
// read.
struct HostRuns {
  std::string host{};
  std::vector<std::string> runs{};
};

// Every value a side's detail documents give for each part of the run
// record, sorted, each once; empty where none says.
struct SideRecord {
  std::vector<std::string> versions{}, node_paths{}, node_sha256s{}, started_at{};
  std::vector<HostRuns> hosts{};  // in the order of their first runs
  std::vector<std::string> machines{}, kernels{};  // the hosts' parts, for telling the sides apart
  Spread load{};  // the one-minute load average at the start; n == 0 where no run says
};

// One run's memory readings: [seconds since the run began, MiB].
struct RunTimeline {
  std::string path{};   // as named on the command line
  bool median = false;  // the run whose memory peak is the side's median
  std::vector<std::pair<double, double>> points{};
};

// One side of the report: "base" or "new", or "runs" when there is no base.
struct Side {
  std::string name{};
  size_t runs = 0;
  std::vector<std::string> commits{};                       // oldest first, each once
  int64_t first_timestamp = 0, last_timestamp = 0;          // of its runs; 0 when it has none
  std::map<std::string, std::set<std::string>> settings{};  // every value each setting takes
  SideRecord record{};
  std::vector<RunTimeline> timelines{};   // the runs with a memory timeline, in the order read
  std::vector<PhaseSpan> median_spans{};  // the phases as the median run spent them
  // The load phase's successful answers per second of each run that had one
  // ([second's middle, answers]), and the median of their achieved rates.
  std::vector<RunTimeline> load_answers{};
  std::optional<double> achieved_rps{};
};

// One kind of call in one phase: each side's median over its runs (where
// the phase passed) at each latency column; none where no run has it.
struct LatencyRow {
  std::string phase{};
  std::string kind{};
  std::vector<std::vector<std::optional<double>>> medians{};  // [side][column]
};

// A commit the runs were made at, and how many there are of it.
struct CommitRuns {
  std::string commit{};
  int64_t first_seen = 0;  // the timestamp of its earliest run
  size_t runs = 0;
  std::vector<std::string> sides{};  // "base", "new" or both, sorted; empty without a base
};

// A phase's median of a figure at each commit; none where it has no value.
struct PhaseByCommit {
  std::string phase{};
  std::vector<std::optional<double>> medians{};  // one per commit
};

struct FigureByCommit {
  std::string figure{};
  std::vector<PhaseByCommit> lines{};  // phases with a value at some commit, in run order
};

// The runs by commit, oldest first. Empty when they are of one commit.
struct RunsByCommit {
  std::vector<CommitRuns> commits{};
  std::vector<FigureByCommit> figures{};  // measured figures with a line, in report order
};

// The new side's runs that make one series of the tracker files: those
// asked to do the same thing.
struct TrackerSeries {
  std::string suffix{};              // "" at the default workload, else "@n500"
  std::vector<PhaseModel> phases{};  // with one side
};

// A row of the comparison that regressed, a figure or the phase's failures
// (kFailedRow), with where it went.
struct Regression {
  CompareRow row{};
  // For an instruction count: the functions whose self cost changed most,
  // and the paths from an entry point to them.
  std::vector<FunctionChange> functions{};
  std::vector<CallPath> paths{};
  // For a heap peak: the sites whose bytes changed most; for an allocation
  // count, those whose allocations did (kSitesShown at most).
  std::vector<SiteChange> sites{};
};

// What regressed in one phase, in the comparison's order (the failure row
// first).
struct PhaseRegressions {
  std::string phase{};
  std::vector<Regression> regressions{};
};

struct ReportModel {
  Rules rules{};
  std::vector<Side> sides{};                   // base and new, or the one set summarized
  std::vector<PhaseModel> phases{};            // over every side, in run order
  std::optional<Comparison> comparison{};      // with a base
  std::vector<PhaseRegressions> regressions{};  // with a base, by phase in run order; none without a verdict
  std::vector<SummaryRow> summary{};           // without a base
  bool has_detail = false;                     // some run came with a detail document
  std::vector<std::string> latency_columns{};  // "p50", "p90", ... "max"
  std::vector<LatencyRow> latency{};           // by phase in run order, then by kind
  RunsByCommit by_commit{};
  std::vector<TrackerSeries> series{};  // by suffix
  // With a base: per phase in run order, where its instructions went.
  std::vector<std::pair<std::string, std::vector<FunctionChange>>> functions{};
  // With a base whose runs on both sides have call graphs: per such phase
  // in run order, the graph and the paths to its most changed functions.
  std::vector<PhasePaths> call_graphs{};
  // With a base: per phase in run order, where its heap went; phases whose
  // runs list no heap sites are left out.
  std::vector<std::pair<std::string, std::vector<SiteChange>>> heap_sites{};
  // The same by the allocations each site made.
  std::vector<std::pair<std::string, std::vector<SiteChange>>> allocation_sites{};
  // With a base whose runs and new runs both name their hosts: whether the
  // sides name different machines (CPU, cores, memory) or kernels, which
  // the verdict then measures along with the node.
  bool different_machines = false, different_kernels = false;
};

// Where `phase`'s heap went, by `measure`; nullptr when the model has no sites of it.
const std::vector<SiteChange>* find_heap_sites(const ReportModel& model, std::string_view phase,
                                               SiteMeasure measure = SiteMeasure::kBytesAtPeak);

// How many rows regressed, over every phase.
size_t regression_count(const ReportModel& model);

// The sides' names, in order: what a chart's legend shows.
std::vector<std::string> side_names(const ReportModel& model);

// The model of `next` compared with `base`, or of `next` alone when `base`
// is empty.
ReportModel build_model(const std::vector<RunFile>& base, const std::vector<RunFile>& next, const Rules& rules);

}  // namespace kestrova::report
