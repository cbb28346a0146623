#include "run/detail.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "format/keys.h"
#include "profile/call_graph.h"

namespace kestrova {
namespace {

using nlohmann::ordered_json;
// Rounded to `decimals` places, so the document holds what was measured and
// not binary noise.
double rounded(double value, int decimals) {
  // For example 1.23456 at 3 decimals is scaled to 1234.56, rounded to 1235 and divided back to
  // 1.235. Halves round away from zero.
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

// Gives seconds to the millisecond, negative if `to` is the earlier time.
double seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return rounded(std::chrono::duration<double>(to - from).count(), 3);
}

// No latency is timed: an empty set has no percentile, so none is written
// and the count of 0 beside it says why.
ordered_json percentiles_json(const LatencyHistogram& latency) {
  ordered_json out = ordered_json::object();
  if (latency.count() == 0) return out;
  for (const format::Percentile& p : format::kPercentiles) {
    out[std::string(p.key)] = rounded(latency.percentile_ms(p.p), format::kLatencyDecimals);
  }
  out[std::string(format::kMaxMs)] = rounded(latency.max_ms(), format::kLatencyDecimals);
  return out;
}

// The number of timed attempts is written beside the number of calls because a retried call can
// time more than one attempt. The percentiles are merged into the same object and add no keys when
// nothing was timed.
ordered_json call_json(const CallStats& stats) {
  const LatencyHistogram& latency = stats.latency;
  ordered_json out = {
      {format::kCallCount, stats.calls},
      {format::kCallFailures, stats.failures},
      {format::kCallRetries, stats.retries},
      {format::kAttemptsTimed, latency.count()},
  };
  out.update(percentiles_json(latency));
  return out;
}

// The send lag is a nested object of percentiles, and it is empty when no lag was recorded.
ordered_json load_json(const LoadDetail& load) {
  ordered_json mix = ordered_json::object(), sent = ordered_json::object();
  for (const auto& [kind, pct] : load.mix_pct) mix[std::string(kind)] = pct;
  for (const auto& [kind, count] : load.sent) sent[std::string(kind)] = count;
  return {
      {format::kLoadRate, load.rate_rps},
      {format::kAchievedRps, rounded(load.achieved_rps, 3)},
      {format::kMixPct, std::move(mix)},
      {format::kSent, std::move(sent)},
      {format::kSendLag, percentiles_json(load.send_lag)},
      {format::kAnsweredPerSecond, load.answered_per_second},
  };
}

// Long lists of short rows, one line each rather than one line per number:
// the document's layout is made with stand-ins, then the lines put in.
class RowLists {
 public:
  // A stand-in for `rows`, a list whose key sits `depth` levels deep.
  std::string add(std::vector<ordered_json> rows, size_t depth) {
    std::string stand_in = fmt::format("kestrova:rows:{}", lists_.size());
    lists_.push_back({std::move(rows), depth});
    return stand_in;
  }

  // `text` with each stand-in replaced by its rows.
  std::string put_in(std::string text) const {
    // Must run on text indented by two spaces a level, since the indent is worked out from the
    // depth. At depth 2 the rows start after 6 spaces and the closing bracket after 4. An empty
    // list becomes "[]" on the key's own line.
    for (size_t i = 0; i < lists_.size(); ++i) {
      const auto& [rows, depth] = lists_[i];
      const std::string indent(2 * depth, ' ');
      std::string lines = "[";
      // The first row follows a bare line break and later ones a comma as well, so no comma is
      // left after the last row.
      const char* separator = "\n";
      for (const ordered_json& row : rows) {
        lines += separator + indent + "  " + row.dump();
        separator = ",\n";
      }
      lines += rows.empty() ? "]" : "\n" + indent + "]";
      // The quotes are part of the search: they replace the JSON string as a whole, and the
      // closing one keeps number 1 from matching number 10.
      const std::string quoted = fmt::format("\"kestrova:rows:{}\"", i);
      text.replace(text.find(quoted), quoted.size(), lines);
    }
    return text;
  }

 private:
  std::vector<std::pair<std::vector<ordered_json>, size_t>> lists_;
};

// The phase's call graph, bounded, at `depth` levels into the document.
ordered_json call_graph_json(const Profile& profile, size_t depth, RowLists& lists) {
  const CallGraph graph = bounded_graph(profile, format::kGraphLeastShare, format::kListedFunctions);
  // Maps a function's name to its row number, so that a call can name its two ends by number
  // instead of repeating long names. The keys are views into `graph`, which has to outlive the
  // map.
  std::map<std::string_view, size_t> place;
  std::vector<ordered_json> functions, calls;
  for (const FunctionCost& f : graph.functions) {
    place.emplace(f.name, functions.size());
    functions.push_back(ordered_json::array({f.name, f.instructions, f.inclusive}));
  }
  for (const CallCost& call : graph.calls) {
    // A row reads caller, callee, instructions: [0, 2, 500] means that function row 0 calls
    // function row 2 at a cost of 500. `at` throws if either end is not among the listed
    // functions, so the graph must hold no call to or from a function it left out.
    calls.push_back(ordered_json::array({place.at(call.caller), place.at(call.callee), call.instructions}));
  }
  // The two lists sit one level below the graph's own key, hence the added 1.
  return {{format::kGraphFunctions, lists.add(std::move(functions), depth + 1)},
          {format::kGraphCalls, lists.add(std::move(calls), depth + 1)}};
}

// Keeps the order of the sites and of the frames in each, every frame being a pair of function and
// location.
ordered_json sites_json(const std::vector<HeapSite>& sites) {
  ordered_json out = ordered_json::array();
  for (const HeapSite& site : sites) {
    ordered_json frames = ordered_json::array();
    for (const SiteFrame& frame : site.frames) frames.push_back(ordered_json::array({frame.function, frame.location}));
    out.push_back({{format::kSiteBytes, site.bytes},
                   {format::kSiteAllocations, site.allocations},
                   {format::kSiteFrames, std::move(frames)}});
  }
  return out;
}

// Writes a key for an optional figure only when it was measured, so an absent key means "not
// measured" rather than zero. References such as `calls` and `functions` are filled before the
// next key goes into `out`: ordered_json keeps its members in a vector, and a later insertion may
// move them.
ordered_json phase_json(const Phase& phase, std::chrono::steady_clock::time_point run_start, RowLists& lists) {
  const PhaseDetail& detail = phase.detail;
  ordered_json out = {
      {format::kStart, seconds_between(run_start, detail.started)},
      {format::kEnd, seconds_between(run_start, detail.ended)},
  };
  // Handles both optional figures in one loop, each rounded to the decimals that its own format
  // entry gives.
  for (const auto& [figure, value] : {std::pair{format::kNodeCpu, detail.node_cpu_s}, {format::kHwm, detail.hwm_mb}}) {
    if (value) out[std::string(figure.key)] = rounded(*value, figure.decimals);
  }
  for (const auto& [key, count] : detail.counts) out[std::string(key)] = count;
  if (detail.instructions) out[std::string(format::kNodeInstructions)] = detail.instructions->instructions;
  if (detail.heap) out[std::string(format::kHeapPeak)] = detail.heap->bytes;
  // Null unless the heap was measured and its allocations were counted as well, so a heap peak can
  // be written without the counts.
  if (const AllocationCounts* counts = detail.heap && detail.heap->counts ? &*detail.heap->counts : nullptr) {
    out[std::string(format::kHeapAllocations)] = counts->allocations;
    out[std::string(format::kHeapAllocatedBytes)] = counts->allocated_bytes;
    out[std::string(format::kHeapTemporary)] = counts->temporary;
  }
  // The reasons for figures that could not be taken, by figure; the key is left out when there are
  // none.
  if (!detail.missing.empty()) {
    ordered_json& missing = out[std::string(format::kMissing)] = ordered_json::object();
    for (const auto& [figure, why] : detail.missing) missing[std::string(figure)] = why;
  }
  ordered_json& calls = out[std::string(format::kCalls)] = ordered_json::object();
  for (const auto& [kind, stats] : detail.calls) calls[std::string(kind)] = call_json(stats);
  if (detail.load) out[std::string(format::kLoad)] = load_json(*detail.load);
  if (detail.instructions) {
    ordered_json& functions = out[std::string(format::kFunctions)] = ordered_json::array();
    // A flat list of the costliest functions, cut to the same limit that is passed for the call
    // graph.
    for (const FunctionCost& f : largest(*detail.instructions, format::kListedFunctions)) {
      functions.push_back(ordered_json::array({f.name, f.instructions}));
    }
    // document, detail, phases, the phase, the graph
    out[std::string(format::kCallGraph)] = call_graph_json(*detail.instructions, 4, lists);
  }
  if (detail.heap) out[std::string(format::kHeapSites)] = sites_json(detail.heap->sites);
  if (detail.heap && detail.heap->counts) {
    out[std::string(format::kHeapAllocationSites)] = sites_json(detail.heap->counts->sites);
  }
  return out;
}

// Describes the run itself: options, node binary, host, times and the profilers used. The valgrind
// and heaptrack parts appear only if the record holds them.
ordered_json record_json(const RunRecord& record) {
  ordered_json options = ordered_json::object();
  for (const auto& [name, value] : record.options) {
    // The value's type decides the JSON type: a path becomes a string, a count a number, a flag a
    // boolean and an option not given null. std::decay_t removes the const and the reference,
    // without which the comparison with std::monostate would never hold.
    std::visit(
        [&, key = std::string(name)](const auto& v) {
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
            options[key] = nullptr;
          } else {
            options[key] = v;
          }
        },
        value);
  }
  ordered_json node;
  // The node's entry is present either way: path, size and hash when the binary could be
  // described, otherwise the error text alone.
  if (record.node) {
    node = {{format::kNodePath, record.node->path},
            {format::kNodeSizeBytes, record.node->size_bytes},
            {format::kNodeSha256, record.node->sha256}};
  } else {
    node = {{format::kNodeError, record.node.error()}};
  }
  const HostInfo& host = record.host;
  ordered_json out = {
      {format::kVersion, record.version},
      {format::kOptions, std::move(options)},
      {format::kNode, std::move(node)},
      {format::kHost,
       {{format::kKernel, host.kernel},
        {format::kCpuModel, host.cpu_model},
        {format::kCores, host.cores},
        {format::kMemoryMb, host.memory_mb},
        {format::kLoadAverage, {host.load_average[0], host.load_average[1], host.load_average[2]}}}},
      {format::kStartedAt, utc_text(record.started)},
      {format::kEndedAt, utc_text(record.ended)},
      {format::kEnrichPollMs, record.enrich_poll.count()},
      {format::kServingProbeMs, record.serving_probe.count()},
  };
  // An empty `profiles` is written as null, and the heaptrack part does the same with its traces.
  if (const auto& valgrind = record.valgrind) {
    out[std::string(format::kValgrind)] = {
        {format::kValgrindVersion, valgrind->version},
        {format::kValgrindTool, valgrind->tool},
        {format::kValgrindOptions, valgrind->options},
        {format::kLimitScale, valgrind->limit_scale},
        {format::kProfiles, valgrind->profiles.empty() ? ordered_json(nullptr) : ordered_json(valgrind->profiles)}};
  }
  if (const auto& heaptrack = record.heaptrack) {
    // One entry for each traced life of the node, in the record's order, with its own peak, leak
    // and allocation count.
    ordered_json lives = ordered_json::array();
    for (const TracedLife& life : heaptrack->lives) {
      lives.push_back({{format::kHeapPeak, life.heap_peak_bytes},
                       {format::kLeakedBytes, life.leaked_bytes},
                       {format::kHeapAllocations, life.allocations}});
    }
    out[std::string(format::kHeaptrack)] = {
        {"version", heaptrack->version},
        {"traces", heaptrack->traces.empty() ? ordered_json(nullptr) : ordered_json(heaptrack->traces)},
        {format::kTracedLives, std::move(lives)}};
  }
  return out;
}

}  // namespace

// Halves the list until it fits, keeping the larger reading of each pair, so the highest reading
// survives. With a limit of 3, the sizes 5, 9, 4, 7, 8 become 9, 7, 8: an odd last reading is kept
// as it is, and of two equal ones the earlier stays. The limit must be at least 1, since a single
// reading cannot be halved further.
std::vector<RssReading> thinned(std::vector<RssReading> readings, size_t limit) {
  while (readings.size() > limit) {
    std::vector<RssReading> half;
    half.reserve(readings.size() / 2 + 1);
    for (size_t i = 0; i < readings.size(); i += 2) {
      const bool pair = i + 1 < readings.size();
      half.push_back(pair && readings[i + 1].kib > readings[i].kib ? readings[i + 1] : readings[i]);
    }
    readings = std::move(half);
  }
  return readings;
}

// `results` must be the text of a JSON object, as parse throws on malformed text and the detail is
// added under a key. The results keep their own order of keys.
std::string build_detail(std::string_view results, const std::vector<Phase>& phases,
                         const std::vector<RssReading>& timeline, std::chrono::steady_clock::time_point run_start,
                         const RunRecord& record) {
  ordered_json document = ordered_json::parse(results);
  ordered_json detail;
  RowLists lists;
  // The phases are all filled in through this reference before the timeline's key is added to
  // `detail`, an insertion that could move them.
  ordered_json& by_phase = detail[std::string(format::kPhases)] = ordered_json::object();
  for (const Phase& phase : phases) by_phase[std::string(phase.name)] = phase_json(phase, run_start, lists);
  std::vector<ordered_json> readings;
  for (const RssReading& reading : thinned(timeline)) {
    readings.push_back(ordered_json::array({seconds_between(run_start, reading.at), reading.kib}));
  }
  // Depth 2, as the timeline's key lies within the detail object, which lies within the document.
  detail[std::string(format::kTimeline)] = lists.add(std::move(readings), 2);
  detail[std::string(format::kRun)] = record_json(record);
  document[std::string(format::kDetail)] = std::move(detail);
  // The indent of 2 given to dump must match the two spaces a level that put_in assumes. The rows
  // go in last, because dump would spread them over many lines.
  return lists.put_in(document.dump(2) + "\n");
}

}  // namespace kestrova
