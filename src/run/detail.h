// The detail document: the results file's contents, and per phase the
// node's CPU time, its exact memory peak and the latency of each kind of
// call; the memory timeline; and the run record.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "child/rss_sampler.h"
#include "run/phase.h"
#include "run/run_record.h"

namespace kestrova {

// The most timeline readings written; a longer run's are thinned, each
// pair of neighbours kept as the higher one, so no peak is lost.
inline constexpr size_t kMaxTimelineReadings = 10000;

// Halves `readings` until at most `limit` remain (limit >= 1).
std::vector<RssReading> thinned(std::vector<RssReading> readings, size_t limit = kMaxTimelineReadings);

// The whole document, ending in a newline. `results` is the results file's
// text; `run_start` is the zero of every time in the document.
std::string build_detail(std::string_view results, const std::vector<Phase>& phases,
                         const std::vector<RssReading>& timeline, std::chrono::steady_clock::time_point run_start,
                         const RunRecord& record);

}  // namespace kestrova
