// The verdicts of a base set of runs against a new one, as data: a row per
// figure and per phase that failed, each with its verdict. What a CI job
// acts on; the outputs put it into words.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/read/figures.h"
#include "report/read/results.h"
#include "report/stats/stats.h"

namespace kestrova::report {

struct Rules {
  double alpha = 0.05;
  double threshold = 0.05;  // relative change of the medians
};

// The runs a side that the test needs to be able to reach alpha 0.05.
inline constexpr size_t kMinRuns = 4;

enum class Verdict { kRegressed, kImproved, kSame, kTooFewRuns, kChanged, kNotJudged };

// The name of the failure row's figure.
inline constexpr std::string_view kFailedRow = "failed";

// Why a side has no value of a figure: its runs that passed the phase do
// not record it (they came without detail documents), no run passed the
// phase, or those that did had failed a phase before it, and did other work.
inline constexpr std::string_view kNotRecorded = "not recorded";
inline constexpr std::string_view kNoPassingRun = "no passing run";
inline constexpr std::string_view kAfterFailure = "after a failure";

// What a change must pass besides the test to regress or improve, in the
// order a verdict names them.
enum class Gate { kThreshold, kFloor, kNoise, kClockStep };

// A judged figure's verdict, and for a change the test found (p < alpha)
// the gates that held it at "~".
struct Judgement {
  Verdict verdict = Verdict::kSame;
  std::vector<Gate> held_by{};
};

struct CompareRow {
  std::string phase;
  std::string figure;  // kFailedRow for the phase-failure row
  Spread base{};       // for the failure row: median holds the failed runs, n the runs
  Spread next{};
  std::optional<double> change_pct{};  // none when the base median is 0
  std::optional<double> p{};           // none for counters
  double noise = 0;                    // difference_noise of the two sides' values
  Verdict verdict = Verdict::kSame;
  std::vector<Gate> held_by{};         // for kSame: the gates that held a change the test found
  std::string_view not_judged{};       // why, for kNotJudged
  // Why a side has no value (its spread's n is 0): kNotRecorded,
  // kNoPassingRun or kAfterFailure; empty where it has one. A row with a
  // side without a value shows no change and is not judged, for that reason.
  std::string_view base_absent{}, next_absent{};
};

struct Comparison {
  std::vector<CompareRow> rows{};
  size_t base_runs = 0, next_runs = 0;
  // Fewer than kMinRuns runs on a side: the rows stand, but nothing is judged.
  bool no_verdict = false;
  // Some figure had too few passing runs to be judged.
  bool too_few_runs = false;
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
// file's own precision. With p < alpha and a gate short, "~" and the gates.
Judgement judge(const Spread& base, const Spread& next, double p, double noise, const FigureInfo& info,
              const Rules& rules);

// Every figure is judged by `judge` over the runs where its phase passed
// after every phase before it did (after_failure), so that both sides did
// the same work; a figure a side has no such run of is not judged. Where a
// run of either side ran under valgrind, only what valgrind counts itself
// (instructions, heap peaks) is.
// Counters are compared by their medians, a difference being "changed". A
// phase regresses when it fails in every new run but not in every base run,
// or fails more often in new by Fisher's exact test at `alpha`; a new run
// without a phase the base has counts as one where it failed. What regressed
// is each row whose verdict is kRegressed.
Comparison compare(const std::vector<RunFile>& base, const std::vector<RunFile>& next, const Rules& rules);

// How many changes a comparison with no verdict still lists.
inline constexpr size_t kLargestChanges = 5;

// The measured figures whose medians moved most (by the size of their
// relative change; none that did not move, no counter, no figure one sample
// decides), at most `limit`, largest first: what a comparison with no
// verdict still shows, as not judged.
std::vector<const CompareRow*> largest_changes(const Comparison& comparison, size_t limit = kLargestChanges);

}  // namespace kestrova::report
