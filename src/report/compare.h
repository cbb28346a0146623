// Summaries of one set of runs and the verdicts of a base set against a new
// one: what a CI job acts on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/results.h"
#include "report/stats.h"

namespace kestrova::report {

// A figure's kind decides its unit and the smallest change worth a verdict.
struct FigureInfo {
  std::string_view unit;  // "MiB", "s", "ms", or "" for counters
  double floor;           // the least absolute change that can regress
  int decimals;           // how the tables print it
};
FigureInfo figure_info(std::string_view figure);

// The phases in run order (ingest, enrich, search, restart, then any other),
// and the figures of a phase in report order (the measured figures, then the
// counters), over every run given.
std::vector<std::string> phase_order(const std::vector<const std::vector<RunFile>*>& sets);
std::vector<std::string> figure_order(const std::vector<const std::vector<RunFile>*>& sets, const std::string& phase);
bool is_counter(std::string_view figure);

// The values of `figure` in `phase` over the runs where that phase passed.
std::vector<double> values_of(const std::vector<RunFile>& runs, const std::string& phase, const std::string& figure);
// How many runs have `phase`, and in how many it failed.
struct PhaseRuns {
  size_t runs = 0;
  size_t failed = 0;
};
PhaseRuns phase_runs(const std::vector<RunFile>& runs, const std::string& phase);

struct SummaryRow {
  std::string phase;
  std::string figure;
  Spread spread;
  PhaseRuns runs;
};
std::vector<SummaryRow> summarize(const std::vector<RunFile>& runs);

struct Rules {
  double alpha = 0.05;
  double threshold = 0.05;  // relative change of the medians
};

// The runs a side that the test needs to be able to reach alpha 0.05.
inline constexpr size_t kMinRuns = 4;

enum class Verdict { kRegressed, kImproved, kSame, kTooFewRuns, kChanged };
std::string_view verdict_text(Verdict verdict);  // "regressed", "improved", "~", "too few runs", "changed"

struct CompareRow {
  std::string phase;
  std::string figure;  // "failed" for the phase-failure row
  Spread base{};
  Spread next{};
  std::optional<double> change_pct{};  // none when the base median is 0
  std::optional<double> p{};           // none for counters and failures
  Verdict verdict = Verdict::kSame;
};

struct Comparison {
  std::vector<CompareRow> rows;
  bool too_few_runs = false;
  // "ingest duration_s +21.3 % (p 0.008)", "search failed in 2 of 5 new runs, 0 of 5 base runs".
  std::vector<std::string> regressions;
};

// A figure regresses when the test finds the sets different at `alpha` AND
// the new median is worse (larger) by more than the threshold and by at
// least the figure's floor. Counters are compared by their medians, a
// difference being "changed"; a phase that failed in some new run and in no
// base run is a regression.
Comparison compare(const std::vector<RunFile>& base, const std::vector<RunFile>& next, const Rules& rules);

}  // namespace kestrova::report
