// The results file's keys and the decimals its figures are written with:
// the harness writes them, kestrova-report reads them, and both take them
// from here.
#pragma once

#include <cstddef>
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
// The detail document holds it too, under the restart's detail, as probes
// every serving_probe_ms read it (finer than the results file's cadence),
// and the report judges that one where it is.
inline constexpr std::string_view kTimeToServing = "time_to_serving_ms";
// The committed episodes enrich counted, and under the restart's detail
// those the relaunched node counted once it served: group by group until
// it had as many as enrich counted, or over every group when it had fewer.
inline constexpr std::string_view kEpisodicCommitted = "episodic_committed";

// Counters that record what a run was asked to do rather than what it measured.
inline constexpr std::string_view kEpisodes = "episodes";  // ingest
inline constexpr std::string_view kTarget = "target";      // enrich
inline constexpr std::string_view kQueries = "queries";    // search

// The detail document: everything above, and under kDetail what follows.
inline constexpr std::string_view kDetail = "detail";
// Per phase, under kDetail's kPhases: its span in seconds since the run
// began, the node's CPU time and exact peak (or, under kMissing, why not),
// and under kCalls each kind of call's latency.
inline constexpr std::string_view kStart = "start_s";
inline constexpr std::string_view kEnd = "end_s";
inline constexpr Figure kNodeCpu{"node_cpu_s", 3};
inline constexpr Figure kHwm{"hwm_mb", 3};
// With --instructions: the instructions the node executed in the phase, and
// under kFunctions the largest self costs, [name, instructions] each, largest
// first, at most kListedFunctions of them.
inline constexpr std::string_view kNodeInstructions = "node_instructions";
inline constexpr std::string_view kFunctions = "functions";
inline constexpr size_t kListedFunctions = 50;
// Under kCallGraph, the phase's call graph, bounded: kGraphFunctions holds
// [name, self instructions, inclusive instructions] for every function it
// names, largest inclusive cost first; kGraphCalls holds [caller, callee,
// instructions], each function given by its place in kGraphFunctions (from
// 0), for every call costing at least kGraphLeastShare of the phase's
// count and for the calls of one path from an entry point (a function
// nothing calls: a thread's start, the program's) to each of the listed
// functions. A call's instructions are what all its calls cost the caller,
// the callee's work included; a function's calls to itself are left out.
// Ingest's graph takes enrich's in, as its count does. 30-55 KB a phase for
// the reference node: a line per entry, names written once.
inline constexpr std::string_view kCallGraph = "call_graph";
inline constexpr std::string_view kGraphFunctions = "functions";
inline constexpr std::string_view kGraphCalls = "calls";
inline constexpr double kGraphLeastShare = 0.001;
// With --heap: the most heap the node had in use at any moment of the
// phase, in bytes, and under kHeapSites the largest allocation sites at that
// moment, largest first, at most kListedHeapSites: each its kSiteBytes and
// under kSiteFrames its call path, the site first, each frame [function,
// location].
inline constexpr std::string_view kHeapPeak = "heap_peak_bytes";
inline constexpr std::string_view kHeapSites = "heap_sites";
inline constexpr std::string_view kSiteBytes = "bytes";
inline constexpr std::string_view kSiteFrames = "frames";
inline constexpr size_t kListedHeapSites = 50;
inline constexpr std::string_view kMissing = "missing";
inline constexpr std::string_view kCalls = "calls";
inline constexpr std::string_view kCallCount = "count";
inline constexpr std::string_view kCallFailures = "failures";
inline constexpr std::string_view kCallRetries = "retries";
inline constexpr std::string_view kAttemptsTimed = "attempts_timed";
struct Percentile {
  std::string_view key;
  double p;
};
inline constexpr Percentile kPercentiles[] = {{"p50_ms", 50}, {"p90_ms", 90}, {"p99_ms", 99}, {"p999_ms", 99.9}};
inline constexpr std::string_view kMaxMs = "max_ms";
inline constexpr int kLatencyDecimals = 3;
// The kinds of call whose p50 and p99 are judged, by phase.
inline constexpr std::string_view kAddEpisodeCalls = "add_episode";  // ingest
inline constexpr std::string_view kSearchCalls = "search";           // search, both retrievers
// The load phase's latencies from when each call was sent, beside those of
// the two kinds above, which it times from when each call was due.
inline constexpr std::string_view kSearchUncorrected = "search_uncorrected";
inline constexpr std::string_view kAddEpisodeUncorrected = "add_episode_uncorrected";
// The load phase's rate asked, calls per second: a setting of the run.
inline constexpr std::string_view kLoadRate = "rate_rps";
// What only the load phase's detail holds: the rate achieved, the mix of
// calls planned and sent, how late the sender was and the successful
// answers second by second.
inline constexpr std::string_view kLoad = "load";
inline constexpr std::string_view kAchievedRps = "achieved_rps";
inline constexpr std::string_view kMixPct = "mix_pct";
inline constexpr std::string_view kSent = "sent";
inline constexpr std::string_view kSendLag = "send_lag";
inline constexpr std::string_view kAnsweredPerSecond = "answered_per_second";
// [seconds since the start, KiB] for every memory reading.
inline constexpr std::string_view kTimeline = "rss_timeline";
inline constexpr std::string_view kRun = "run";
// In the run record: how often the enrich wait counted and the restart
// probed for serving, which bound how finely their durations can be read.
inline constexpr std::string_view kEnrichPollMs = "enrich_poll_ms";
inline constexpr std::string_view kServingProbeMs = "serving_probe_ms";
// A run with --instructions or --heap adds to the run record, under
// kValgrind, the valgrind that ran the node, and under its kValgrindTool
// which tool: kCallgrind or kMassif (a record without it is callgrind's).
// Its presence means the run's time, memory and latency figures were
// measured under valgrind.
inline constexpr std::string_view kValgrind = "valgrind";
inline constexpr std::string_view kValgrindTool = "tool";
inline constexpr std::string_view kCallgrind = "callgrind";
inline constexpr std::string_view kMassif = "massif";

}  // namespace kestrova::results_format
