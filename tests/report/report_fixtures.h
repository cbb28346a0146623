// Results files for the report tests, built from a few numbers.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

#include "report/results.h"

namespace kestrova::report::testing {

struct RunShape {
  double ingest_s = 10;
  double ingest_peak_mb = 100;
  bool search_failed = false;
  int total_hits = 400;
  std::string commit = "c0ffee0";
  int64_t timestamp = 1700000000;
};

// A whole results file, as kestrova writes it.
inline std::string results_text(const RunShape& r) {
  return fmt::format(R"({{
  "commit": "{}",
  "timestamp": {},
  "phases": {{
    "ingest": {{ "peak_rss_mb": {}, "end_rss_mb": 90.0, "duration_s": {}, "failed": false, "episodes": 200 }},
    "enrich": {{ "peak_rss_mb": 110.0, "end_rss_mb": 95.0, "duration_s": 3.0, "failed": false,
                 "episodic_committed": 200, "target": 196, "entities": 8 }},
    "search": {{ "peak_rss_mb": 111.0, "end_rss_mb": 96.0, "duration_s": 0.5, "failed": {},
                 "queries": 20, "total_hits": {} }},
    "restart": {{ "peak_rss_mb": 112.0, "end_rss_mb": 40.0, "duration_s": 0.7, "failed": false,
                  "time_to_serving_ms": 400 }}
  }},
  "budget": {{ "detected_ceiling_mb": 2048 }}
}}
)",
                     r.commit, r.timestamp, r.ingest_peak_mb, r.ingest_s, r.search_failed, r.total_hits);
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
