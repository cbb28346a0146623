// Summaries of one set of runs and the verdicts of a base set against a new
// one: what a CI job acts on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/figures.h"
#include "report/results.h"
#include "report/stats.h"

namespace kestrova::report {

// The phases in run order (ingest, enrich, search, load, restart, then any other),
// and the figures of a phase in report order (the measured figures, then the
// counters), over every run given.
std::vector<std::string> phase_order(const std::vector<const std::vector<RunFile>*>& sets);
std::vector<std::string> figure_order(const std::vector<const std::vector<RunFile>*>& sets, const std::string& phase);

// The values of `figure` in `phase` over the runs where that phase passed.
std::vector<double> values_of(const std::vector<RunFile>& runs, const std::string& phase, const std::string& figure);

// How many runs count for `phase`, and in how many it failed. With
// `missing_fails`, a run without the phase counts as one where it failed.
struct PhaseRuns {
  size_t runs = 0;
  size_t failed = 0;
};
PhaseRuns phase_runs(const std::vector<RunFile>& runs, const std::string& phase, bool missing_fails = false);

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

enum class Verdict { kRegressed, kImproved, kSame, kTooFewRuns, kChanged, kNotJudged };
// "regressed", "improved", "~", "too few runs", "changed", "not judged".
std::string_view verdict_text(Verdict verdict);

// The name of the failure row's figure.
inline constexpr std::string_view kFailedRow = "failed";

struct CompareRow {
  std::string phase;
  std::string figure;  // kFailedRow for the phase-failure row
  Spread base{};       // for the failure row: median holds the failed runs, n the runs
  Spread next{};
  std::optional<double> change_pct{};  // none when the base median is 0
  std::optional<double> p{};           // none for counters
  double noise = 0;                    // difference_noise of the two sides' values
  Verdict verdict = Verdict::kSame;
  std::string_view not_judged{};       // why, for kNotJudged
};

struct Regression {
  std::string phase;
  std::string change;  // "duration +19.6 %", "failed in 5 of 5 new runs, 1 of 5 base runs"
  // "ingest duration_s +19.6 % (p 0.008)"; for instructions, where they
  // went: "...: +1.21 M refnode::hash_rounds (+1.7 %), ..."
  std::string line;
  // The figure that regressed: kFailedRow for a phase that failed more often.
  std::string figure{};
};

struct Comparison {
  std::vector<CompareRow> rows{};
  size_t base_runs = 0, next_runs = 0;
  // Fewer than kMinRuns runs on a side: the rows stand, but nothing is judged.
  bool no_verdict = false;
  // Some figure had too few passing runs to be judged.
  bool too_few_runs = false;
  std::vector<Regression> regressions{};
};

// How many standard errors of the difference (difference_noise) a median
// must move to regress. Two sets of the same node pass the test at alpha
// and this gate together, in the direction of a regression, at most about
// once in 250 comparisons of a figure at 4 or 5 runs a side (simulated for
// normal, log-normal, exponential and heavy-tailed figures), so a dozen
// such figures together alarm by chance in under one comparison of twenty.
// A figure that varies 0.5 % from run to run can still regress at 4 a side.
inline constexpr double kNoiseFactor = 4;

// The verdict of one judged figure whose sets have these spreads, the
// test's p and the standard error of their difference (difference_noise):
// regressed or improved when p < alpha AND the median moved by more than
// the threshold (the figure's own where it has one), by at least the
// figure's floor, by more than kNoiseFactor times the noise, and by more
// than one step of the clock it is read with; medians are compared in the
// file's own precision.
Verdict judge(const Spread& base, const Spread& next, double p, double noise, const FigureInfo& info,
              const Rules& rules);

// Every figure is judged by `judge`; where a run of either side ran under
// valgrind, only what valgrind counts itself (instructions, heap peaks) is.
// Counters are compared by their medians, a difference being "changed". A
// phase regresses when it fails in every new run but not in every base run,
// or fails more often in new by Fisher's exact test at `alpha`; a new run
// without a phase the base has counts as one where it failed.
Comparison compare(const std::vector<RunFile>& base, const std::vector<RunFile>& next, const Rules& rules);

// "no verdict: 3 base and 3 new runs; 4 a side are needed".
std::string no_verdict_text(const Comparison& comparison);

// How many changes a comparison with no verdict still lists.
inline constexpr size_t kLargestChanges = 5;

// The measured figures whose medians moved most (by the size of their
// relative change; none that did not move, no counter, no figure one sample
// decides), at most `limit`, largest first: what a comparison with no
// verdict still shows, as not judged.
std::vector<const CompareRow*> largest_changes(const Comparison& comparison, size_t limit = kLargestChanges);

}  // namespace kestrova::report
