// Results files for the report tests, built from a few numbers with the
// keys the harness writes.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "format/keys.h"
#include "report/judge/compare.h"
#include "report/read/results.h"

namespace kestrova::report::testing {

struct RunShape {
  double ingest_s = 10;
  double ingest_peak_mb = 100;
  bool search_failed = false;
  int total_hits = 400;
  std::string commit = "c0ffee0";
  int64_t timestamp = 1700000000;
  int episodes = 2000;
  int queries = 200;
  double enrich_s = 3.0;
  int time_to_serving_ms = 400;
  bool with_search = true;
  // With `detail`, a detail document: the figures below, a short memory
  // timeline and a run record.
  bool detail = false;
  double ingest_cpu_s = 1.0;
  double ingest_hwm_mb = 120;
  double search_hwm_mb = 111;
  double add_episode_p50_ms = 1.0;
  double add_episode_p99_ms = 5.0;
  double search_p50_ms = 2.0;
  double search_p99_ms = 9.0;
  std::string node_sha256 = "5eed";
  // The host in the run record: its kernel and CPU (left out when empty),
  // and the one-minute load average at the start when set.
  std::string kernel = "Linux 6.1";
  std::string cpu_model{};
  std::optional<double> load{};
  // The enrich wait's poll and the restart's serving probe, recorded in the
  // run record when set.
  std::optional<int> enrich_poll_ms{};
  std::optional<int> serving_probe_ms{};
  // With `valgrind`, a run with --instructions: an enrich target of every
  // episode and (with `detail`) each phase's count and its functions' self
  // costs, and valgrind in the run record.
  // Without `ingest_functions`, ingest lists three functions that share its
  // count.
  bool valgrind = false;
  double ingest_instructions = 500e6;
  double search_instructions = 26e6;
  std::vector<std::pair<std::string, double>> ingest_functions{};
  // Ingest's call graph as the harness writes it, when given.
  std::optional<nlohmann::ordered_json> ingest_call_graph{};
  // With `heap`, a run with --heap: an enrich target of every episode and
  // (with `detail`) ingest's, search's and restart's heap peaks, ingest's
  // allocation count, its sites by bytes and by allocations, enrich's peak
  // missing with a reason, and heaptrack in the run record. Without
  // `ingest_sites`, ingest lists two sites that share its peak, and its
  // allocations share its count the same way.
  bool heap = false;
  double ingest_heap_bytes = 5'000'000;
  std::vector<AllocationSite> ingest_sites{};
  double ingest_allocations = 400'000;
  std::vector<AllocationSite> ingest_allocation_sites{};
};

// The sites of a run's ingest: those given, else two that share its peak.
inline std::vector<AllocationSite> ingest_sites_of(const RunShape& r) {
  if (!r.ingest_sites.empty()) return r.ingest_sites;
  return {{r.ingest_heap_bytes * 0.7,
           {{"refnode::Store::write_commit(refnode::Batch const&)", "store.cc:180"},
            {"refnode::Store::commit()", "store.cc:204"},
            {"refnode::Enricher::enrich()", "enrichment.cc:122"}}},
          {r.ingest_heap_bytes * 0.3,
           {{"refnode::Service::AddEpisode(grpc::ServerContext*)", "service.cc:120"}, {"0x4A5B6C", "in /lib/libc.so.6"}}}};
}

// The sites of a run's ingest by allocations: those given, else the two
// sites of ingest_sites_of sharing its count.
inline std::vector<AllocationSite> ingest_allocation_sites_of(const RunShape& r) {
  if (!r.ingest_allocation_sites.empty()) return r.ingest_allocation_sites;
  std::vector<AllocationSite> sites = ingest_sites_of(RunShape{.ingest_heap_bytes = r.ingest_heap_bytes});
  sites[0].allocations = r.ingest_allocations * 0.7;
  sites[1].allocations = r.ingest_allocations * 0.3;
  return sites;
}

// The functions of a run's ingest: those given, else three that share its count.
inline std::vector<std::pair<std::string, double>> ingest_functions_of(const RunShape& r) {
  if (!r.ingest_functions.empty()) return r.ingest_functions;
  return {{"refnode::Store::add_episode(std::string const&)", r.ingest_instructions * 0.6},
          {"memcpy", r.ingest_instructions * 0.3},
          {"absl::Mutex::Lock()", r.ingest_instructions * 0.1}};
}

// A whole results file, as kestrova writes it.
inline std::string results_text(const RunShape& r) {
  using nlohmann::ordered_json;
  auto phase = [](double peak, double end, double duration, bool failed) {
    return ordered_json{{format::kPeakRss.key, peak},
                        {format::kEndRss.key, end},
                        {format::kDuration.key, duration},
                        {format::kFailed, failed}};
  };
  ordered_json phases;
  phases["ingest"] = phase(r.ingest_peak_mb, 90.0, r.ingest_s, false);
  phases["ingest"][format::kEpisodes] = r.episodes;
  phases["enrich"] = phase(110.0, 95.0, r.enrich_s, false);
  phases["enrich"]["episodic_committed"] = r.episodes;
  // Under valgrind the enrich wait is for every episode.
  phases["enrich"][format::kTarget] = r.valgrind || r.heap ? r.episodes : r.episodes * 98 / 100;
  phases["enrich"]["entities"] = 8;
  if (r.with_search) {
    phases["search"] = phase(111.0, 96.0, 0.5, r.search_failed);
    phases["search"][format::kQueries] = r.queries;
    phases["search"]["total_hits"] = r.total_hits;
  }
  phases["restart"] = phase(112.0, 40.0, 0.7, false);
  phases["restart"][format::kTimeToServing] = r.time_to_serving_ms;
  ordered_json root{{format::kCommit, r.commit},
                    {format::kTimestamp, r.timestamp},
                    {format::kPhases, phases},
                    {format::kBudget, {{format::kCeiling, 2048}}}};
  if (r.detail) {
    auto calls = [](double p50, double p99) {
      return ordered_json{{"count", 10}, {"failures", 0}, {"retries", 0}, {"attempts_timed", 10},
                          {"p50_ms", p50},  {"p90_ms", p99},  {"p99_ms", p99},  {"p999_ms", p99}, {"max_ms", p99}};
    };
    ordered_json detail;
    detail[format::kPhases]["ingest"] = {{format::kStart, 0.5},
                                         {format::kEnd, 0.5 + r.ingest_s},
                                         {format::kNodeCpu.key, r.ingest_cpu_s},
                                         {format::kHwm.key, r.ingest_hwm_mb},
                                         {format::kCalls,
                                          {{format::kAddEpisodeCalls, calls(r.add_episode_p50_ms, r.add_episode_p99_ms)}}}};
    detail[format::kPhases]["search"] = {{format::kStart, 0.5 + r.ingest_s},
                                         {format::kEnd, 1.0 + r.ingest_s},
                                         {format::kNodeCpu.key, 0.2},
                                         {format::kHwm.key, r.search_hwm_mb},
                                         {format::kCalls, {{format::kSearchCalls, calls(r.search_p50_ms, r.search_p99_ms)}}}};
    detail[format::kTimeline] = {{0.5, 40960}, {0.5 + r.ingest_s / 2, r.ingest_hwm_mb * 1024}, {1.0 + r.ingest_s, 90000}};
    detail[format::kRun] = {{"kestrova_version", "v1"},
                            {"node", {{"path", "/opt/node"}, {"size_bytes", 10}, {"sha256", r.node_sha256}}},
                            {"host", {{"kernel", r.kernel}, {"cores", 2}}},
                            {"started_at", "2026-12-16T10:00:00Z"}};
    if (!r.cpu_model.empty()) detail[format::kRun]["host"]["cpu_model"] = r.cpu_model;
    if (r.load) detail[format::kRun]["host"]["load_average"] = {*r.load, *r.load, *r.load};
    if (r.enrich_poll_ms) detail[format::kRun][format::kEnrichPollMs] = *r.enrich_poll_ms;
    if (r.serving_probe_ms) detail[format::kRun][format::kServingProbeMs] = *r.serving_probe_ms;
    if (r.valgrind) {
      auto listed = [](const std::vector<std::pair<std::string, double>>& functions) {
        ordered_json list = ordered_json::array();
        for (const auto& [name, cost] : functions) list.push_back({name, std::llround(cost)});
        return list;
      };
      detail[format::kPhases]["ingest"][format::kNodeInstructions] = std::llround(r.ingest_instructions);
      detail[format::kPhases]["ingest"][format::kFunctions] = listed(ingest_functions_of(r));
      if (r.ingest_call_graph) detail[format::kPhases]["ingest"][format::kCallGraph] = *r.ingest_call_graph;
      detail[format::kPhases]["search"][format::kNodeInstructions] = std::llround(r.search_instructions);
      // The enrich wait and the relaunched node are counted too.
      detail[format::kPhases]["enrich"] = {{format::kNodeInstructions, 15'000'000}};
      detail[format::kPhases]["restart"] = {{format::kNodeInstructions, 54'000'000}};
      detail[format::kPhases]["search"][format::kFunctions] = listed({{"refnode::search", r.search_instructions}});
      detail[format::kRun][format::kValgrind] = {
          {"version", "valgrind-3.19.0"}, {"options", {"--tool=callgrind"}}, {"limit_scale", 50}};
    }
    if (r.heap) {
      auto sites_json = [](const std::vector<AllocationSite>& listed) {
        ordered_json sites = ordered_json::array();
        for (const AllocationSite& site : listed) {
          ordered_json frames = ordered_json::array();
          for (const StackFrame& frame : site.frames) frames.push_back({frame.function, frame.location});
          sites.push_back({{format::kSiteBytes, std::llround(site.bytes)},
                           {format::kSiteAllocations, std::llround(site.allocations)},
                           {format::kSiteFrames, frames}});
        }
        return sites;
      };
      detail[format::kPhases]["ingest"][format::kHeapPeak] = std::llround(r.ingest_heap_bytes);
      detail[format::kPhases]["ingest"][format::kHeapAllocations] = std::llround(r.ingest_allocations);
      detail[format::kPhases]["ingest"][format::kHeapSites] = sites_json(ingest_sites_of(r));
      detail[format::kPhases]["ingest"][format::kHeapAllocationSites] = sites_json(ingest_allocation_sites_of(r));
      detail[format::kPhases]["search"][format::kHeapPeak] = 5'100'000;
      detail[format::kPhases]["enrich"] = {{format::kMissing, {{format::kHeapPeak, "vgdb gave no snapshot"}}}};
      detail[format::kPhases]["restart"] = {{format::kHeapPeak, 2'000'000}};
      detail[format::kRun][format::kHeaptrack] = {{"version", "heaptrack 1.4.0"}, {"traces", nullptr}};
    }
    root[format::kDetail] = detail;
  }
  return root.dump(2) + "\n";
}

// Run `run` of five a side with detail documents, the sides on different
// hosts (the new side's last run on the base's), each run at its own load
// and node binary; the new side's ingest is slower.
inline RunShape mixed_host_run(bool newer, int run) {
  const bool other_host = newer && run != 4;
  std::string sha256;
  for (int i = 0; i < 16; ++i) sha256 += fmt::format("{:04x}", (newer ? 0xbbb0 : 0xaaa0) + run);
  return {.ingest_s = 10 + run * 0.2 + (newer ? 1.5 : 0.0), .timestamp = 1700000000 + run * 100 + newer,
          .detail = true, .ingest_hwm_mb = 120.0 + run, .node_sha256 = sha256,
          .kernel = other_host ? "Linux 6.5.0" : "Linux 6.1.0",
          .cpu_model = other_host ? "AMD EPYC 7763" : "Intel Xeon E-2288G",
          .load = 0.25 + run * 0.5 + (newer ? 0.3 : 0.0)};
}

// The row of `figure` in `phase`; nullptr when the comparison has none.
inline const CompareRow* row_of(const Comparison& c, const std::string& phase, const std::string& figure) {
  for (const CompareRow& row : c.rows) {
    if (row.phase == phase && row.figure == figure) return &row;
  }
  return nullptr;
}

inline RunFile run_of(const RunShape& shape) { return *parse_results(results_text(shape), "mem.json"); }

// A set of runs of one shape, each run's ingest `ingest_s_step` longer than
// the one before, so the runs are not identical.
inline std::vector<RunFile> set_of(int runs, RunShape shape, double ingest_s_step = 0.1) {
  std::vector<RunFile> out;
  const double first = shape.ingest_s;
  for (int i = 0; i < runs; ++i) {
    shape.ingest_s = first + ingest_s_step * i;
    out.push_back(run_of(shape));
  }
  return out;
}

// New runs whose node died 1 s into ingest: ingest, enrich and search
// failed, and the relaunched node served what was left, smaller and sooner.
inline std::vector<RunFile> dying_node_set(int runs) {
  std::vector<RunFile> out = set_of(runs, {});
  for (RunFile& run : out) {
    for (const char* phase : {"ingest", "enrich", "search"}) run.phases.at(phase).failed = true;
    PhaseRecord& restart = run.phases.at("restart");
    restart.figures.at(std::string(format::kPeakRss.key)) = 27.9;
    restart.figures.at(std::string(format::kDuration.key)) = 0.4;
    restart.figures.at(std::string(format::kTimeToServing)) = 150;
  }
  return out;
}

}  // namespace kestrova::report::testing
