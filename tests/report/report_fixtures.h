// Results files for the report tests, built from a few numbers with the
// keys the harness writes.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "report/results.h"
#include "util/results_format.h"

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
};

// A whole results file, as kestrova writes it.
inline std::string results_text(const RunShape& r) {
  namespace format = results_format;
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
  phases["enrich"][format::kTarget] = r.episodes * 98 / 100;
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
  return root.dump(2) + "\n";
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

}  // namespace kestrova::report::testing
