// What a set of runs says, for every layer above it to ask: the phases and
// figures in report order, a figure's values, how many runs a phase
// failed in, the detail of the runs where a phase passed, and a summary.
#pragma once

#include <string>
#include <vector>

#include "report/read/results.h"
#include "report/stats/stats.h"

namespace kestrova::report {

// The phases in run order (ingest, enrich, search, load, restart, then any other),
// and the figures of a phase in report order (the measured figures, then the
// counters), over every run given.
std::vector<std::string> phase_order(const std::vector<const std::vector<RunFile>*>& sets);
std::vector<std::string> figure_order(const std::vector<const std::vector<RunFile>*>& sets, const std::string& phase);

// The values of `figure` in `phase` over the runs where that phase passed.
std::vector<double> values_of(const std::vector<RunFile>& runs, const std::string& phase, const std::string& figure);

// Whether a phase before `phase` (in run order) failed in `run`: then
// `phase` did other work than in a run where all went well (a node that
// died in ingest restarts on half its data).
bool after_failure(const RunFile& run, const std::string& phase);

// The values of `figure` in `phase` over the runs where that phase passed,
// and not after a failure: what two sets of runs can be compared by.
std::vector<double> comparable_values(const std::vector<RunFile>& runs, const std::string& phase,
                                      const std::string& figure);

// How many runs count for `phase`, and in how many it failed. With
// `missing_fails`, a run without the phase counts as one where it failed.
struct PhaseRuns {
  size_t runs = 0;
  size_t failed = 0;
};
PhaseRuns phase_runs(const std::vector<RunFile>& runs, const std::string& phase, bool missing_fails = false);

// The detail document of `run` when it has one and `phase` passed in it,
// not after a failure; nullptr otherwise.
const RunDetail* passed_detail(const RunFile& run, const std::string& phase);

struct SummaryRow {
  std::string phase;
  std::string figure;
  Spread spread;
  PhaseRuns runs;
};
std::vector<SummaryRow> summarize(const std::vector<RunFile>& runs);

}  // namespace kestrova::report
