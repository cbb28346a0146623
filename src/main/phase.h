// One timed phase's result, as the report prints it.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova {

struct Phase {
  std::string_view name;  // "ingest", "enrich", "search" or "restart"
  // Phase-specific counters in report order; keys are fixed texts.
  std::vector<std::pair<std::string_view, int64_t>> extras;
  double peak_rss_mb = 0;
  double end_rss_mb = 0;
  double duration_s = 0;
  bool failed = false;
};

}  // namespace kestrova
