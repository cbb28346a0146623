// The keys of the results file and of the detail document, and the decimals
// their figures are written with: the harness writes them, kestrova-report
// reads them, and both take them from here.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrova::format {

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

// Counters that record what a run was asked to do rather than what it measured.
inline constexpr std::string_view kEpisodes = "episodes";  // ingest
inline constexpr std::string_view kTarget = "target";      // enrich
inline constexpr std::string_view kQueries = "queries";    // search

// Counters of what the node did, shown beside the figures.
// enrich; also under the restart's detail, those the relaunched node counted
// once it served: group by group until it had as many as enrich counted, or
// over every group when it had fewer.
inline constexpr std::string_view kEpisodicCommitted = "episodic_committed";
inline constexpr std::string_view kEntities = "entities";                     // enrich
inline constexpr std::string_view kTotalHits = "total_hits";                  // search
inline constexpr std::string_view kCallsSent = "calls_sent";                  // load
inline constexpr std::string_view kCallsFailed = "calls_failed";              // load
// and the load phase's kAchievedRps (below), rounded to a whole number.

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
// phase, in bytes; the allocations the node made in the phase, the bytes
// they asked for and how many of them were temporary (freed at once);
// under kHeapSites the largest allocation sites at the peak, largest
// first, and under kHeapAllocationSites those that allocated most often in
// the phase, at most kListedHeapSites and kListedAllocationSites: each site its kSiteBytes
// (at the peak), kSiteAllocations (in the phase) and under kSiteFrames its
// call path, the site first, each frame [function, location]. Ingest's
// counts are the first node's whole life's, enrich and search included.
inline constexpr std::string_view kHeapPeak = "heap_peak_bytes";
inline constexpr std::string_view kHeapAllocations = "heap_allocations";
inline constexpr std::string_view kHeapAllocatedBytes = "heap_allocated_bytes";
inline constexpr std::string_view kHeapTemporary = "heap_temporary_allocations";
inline constexpr std::string_view kHeapSites = "heap_sites";
inline constexpr std::string_view kHeapAllocationSites = "heap_allocation_sites";
inline constexpr std::string_view kSiteBytes = "bytes";
inline constexpr std::string_view kSiteAllocations = "allocations";
inline constexpr std::string_view kSiteFrames = "frames";
inline constexpr size_t kListedHeapSites = 50;
// Enough to hold a site that allocates once an episode at --n 200 (some 150
// sites of the reference node allocate more often than that).
inline constexpr size_t kListedAllocationSites = 200;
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
inline constexpr Percentile kP50{"p50_ms", 50};
inline constexpr Percentile kP90{"p90_ms", 90};
inline constexpr Percentile kP99{"p99_ms", 99};
inline constexpr Percentile kP999{"p999_ms", 99.9};
inline constexpr Percentile kPercentiles[] = {kP50, kP90, kP99, kP999};
inline constexpr std::string_view kMaxMs = "max_ms";
inline constexpr int kLatencyDecimals = 3;
// The kinds of call whose p50 and p99 are judged, by phase.
inline constexpr std::string_view kAddEpisodeCalls = "add_episode";  // ingest
inline constexpr std::string_view kSearchCalls = "search";           // search, both retrievers
// The load phase's latencies from when each call was sent, beside those of
// the two kinds above, which it times from when each call was due: their
// kinds with kUncorrected after them.
inline constexpr std::string_view kUncorrected = "_uncorrected";
inline constexpr std::string_view kSearchUncorrected = "search_uncorrected";
inline constexpr std::string_view kAddEpisodeUncorrected = "add_episode_uncorrected";
// The search phase's calls by retriever, beside kSearchCalls.
inline constexpr std::string_view kSearchEdgesCalls = "search_edges";
inline constexpr std::string_view kSearchNodesCalls = "search_nodes";
// The calls that wait on the node rather than load it: the enrich phase's
// counts and the restart's readiness probes.
inline constexpr std::string_view kEpisodicCountCalls = "episodic_count";
inline constexpr std::string_view kEntityCountCalls = "entity_count";
inline constexpr std::string_view kServingProbeCalls = "serving_probe";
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
// The run record: the harness's version, its options by name, the node's
// executable (or, under kNodeError, why it could not be read), the host,
// and the run's start and end as UTC text.
inline constexpr std::string_view kVersion = "kestrova_version";
inline constexpr std::string_view kOptions = "options";
inline constexpr std::string_view kNode = "node";
inline constexpr std::string_view kNodePath = "path";
inline constexpr std::string_view kNodeSizeBytes = "size_bytes";
inline constexpr std::string_view kNodeSha256 = "sha256";
inline constexpr std::string_view kNodeError = "error";
inline constexpr std::string_view kHost = "host";
inline constexpr std::string_view kKernel = "kernel";
inline constexpr std::string_view kCpuModel = "cpu_model";
inline constexpr std::string_view kCores = "cores";
inline constexpr std::string_view kMemoryMb = "memory_mb";
inline constexpr std::string_view kLoadAverage = "load_average";  // [1, 5, 15 minutes]
inline constexpr std::string_view kStartedAt = "started_at";
inline constexpr std::string_view kEndedAt = "ended_at";
// In the run record: how often the enrich wait counted and the restart
// probed for serving, which bound how finely their durations can be read.
inline constexpr std::string_view kEnrichPollMs = "enrich_poll_ms";
inline constexpr std::string_view kServingProbeMs = "serving_probe_ms";
// A run with --instructions adds to the run record, under kValgrind, the
// valgrind that ran the node, and under its kValgrindTool which tool:
// kCallgrind (older documents name no tool, or kMassif for --heap). Its
// presence means the run's time, memory and latency figures were measured
// under valgrind.
inline constexpr std::string_view kValgrind = "valgrind";
inline constexpr std::string_view kValgrindTool = "tool";
inline constexpr std::string_view kCallgrind = "callgrind";
inline constexpr std::string_view kMassif = "massif";
// A run with --heap adds kHeaptrack: its version, where its traces were
// kept, and under kTracedLives each life of the node's whole-trace figures:
// kHeapPeak, kLeakedBytes (still allocated at its exit) and
// kHeapAllocations. Its presence means the node ran with heaptrack's
// library loaded, which slows it: its time figures are a profiled run's.
inline constexpr std::string_view kHeaptrack = "heaptrack";
inline constexpr std::string_view kTracedLives = "lives";
inline constexpr std::string_view kLeakedBytes = "leaked_bytes";
// Beside the tool: valgrind's version, the options it was given, how many
// times the limits that wait on the node were stretched, and where the
// phases' profiles were copied (null until they are).
inline constexpr std::string_view kValgrindVersion = "version";
inline constexpr std::string_view kValgrindOptions = "options";
inline constexpr std::string_view kLimitScale = "limit_scale";
inline constexpr std::string_view kProfiles = "profiles";

}  // namespace kestrova::format
