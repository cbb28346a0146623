/*
 * Turns two sets of runs into rows with verdicts. For each phase, compare counts failures first
 * and adds a failure row if either side has one, then builds a row per figure from the values that
 * can be set against each other. Measured figures go through a statistical test and then judge,
 * whose gates can hold back a change the test found; counters skip both and compare medians. A set
 * shorter than kMinRuns stops the verdicts of the whole comparison, while judge applies the same
 * minimum to the values left for one figure.
 */
#include "report/judge/compare.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "report/judge/run_set.h"

namespace kestrova::report {
namespace {

// A value in units of the file's last decimal, doubled so that the median
// of two values is still a whole number: 0.28 s and 0.30 s differ by 4, and
// the 20 ms floor is 4.
int64_t half_units(double value, int decimals) { return std::llround(value * std::pow(10.0, decimals) * 2); }

// Whole steps of the clock a figure is read with.
int64_t steps(double value, double resolution) { return std::llround(value / resolution); }

// The step of the clock `figure` is read with: the coarsest any run of
// either side was read at.
double clock_step(const std::vector<RunFile>& base, const std::vector<RunFile>& next, const std::string& phase,
                  const std::string& figure) {
  // Stays 0 when no run gives a resolution, and judge then passes its clock gate without dividing
  // by it. The coarsest step wins because a median read with a coarse clock cannot show a finer
  // change.
  double step = 0;
  for (const std::vector<RunFile>* runs : {&base, &next}) {
    for (const RunFile& run : *runs) step = std::max(step, figure_info(phase, figure, run.intervals).resolution);
  }
  return step;
}

CompareRow failure_row(const std::string& phase, const PhaseRuns& base, const PhaseRuns& next, const Rules& rules,
                       bool judge_it) {
  CompareRow row{.phase = phase, .figure = std::string(kFailedRow)};
  row.base = {.median = static_cast<double>(base.failed), .n = base.runs};
  row.next = {.median = static_cast<double>(next.failed), .n = next.runs};
  // Compare the shares without dividing: next.failed / next.runs against base.failed / base.runs.
  const size_t next_share = next.failed * base.runs, base_share = base.failed * next.runs;
  const double p_worse = fisher_more_failures_p(base.failed, base.runs, next.failed, next.runs);
  const double p_better = fisher_more_failures_p(next.failed, next.runs, base.failed, base.runs);
  row.p = next_share >= base_share ? p_worse : p_better;
  // Failing in every run decides the verdict without the test: 4 of 4 against 3 of 4 regresses
  // whatever p_worse is. The other side must have a run that did not fail, so a phase that fails
  // in every run of both sides stays kSame.
  const bool all_new_fail = next.runs > 0 && next.failed == next.runs && base.failed < base.runs;
  const bool all_base_fail = base.runs > 0 && base.failed == base.runs && next.failed < next.runs;
  if (!judge_it) {
    row.verdict = Verdict::kTooFewRuns;
  } else if (all_new_fail || (next_share > base_share && p_worse < rules.alpha)) {
    row.verdict = Verdict::kRegressed;
  } else if (all_base_fail || (base_share > next_share && p_better < rules.alpha)) {
    row.verdict = Verdict::kImproved;
  }
  return row;
}

// Why a side has no value of a figure of `phase` (see CompareRow).
std::string_view why_absent(const std::vector<RunFile>& runs, const std::string& phase) {
  bool after = false;
  for (const RunFile& run : runs) {
    auto found = run.phases.find(phase);
    if (found == run.phases.end() || found->second.failed) continue;
    // One clean pass settles the reason at once, even if earlier runs passed after a failure; the
    // other two reasons must wait until the loop has seen each run.
    if (!after_failure(run, phase)) return kNotRecorded;
    after = true;
  }
  return after ? kAfterFailure : kNoPassingRun;
}

bool any_under_valgrind(const std::vector<RunFile>& base, const std::vector<RunFile>& next) {
  for (const auto* side : {&base, &next}) {
    for (const RunFile& run : *side) {
      if (run.detail && !run.detail->valgrind.empty()) return true;
    }
  }
  return false;
}

}  // namespace

Judgement judge(const Spread& base, const Spread& next, double p, double noise, const FigureInfo& info,
                const Rules& rules) {
  if (!info.not_judged.empty()) return {Verdict::kNotJudged};
  // Here n counts the values left for this figure, so a set of 5 runs of which 2 failed the phase
  // stops here with 3.
  if (base.n < kMinRuns || next.n < kMinRuns) return {Verdict::kTooFewRuns};
  const int64_t base_units = half_units(base.median, info.decimals);
  // With 2 decimals, 0.28 to 0.30 gives base_units 56 and change 4; a threshold of 0.05 asks for
  // more than 2.8, so the change passes that gate.
  const int64_t change = half_units(next.median, info.decimals) - base_units;
  const double threshold = info.threshold > 0 ? info.threshold : rules.threshold;
  // A base of 0 has no relative change, so a change of any size passes.
  const bool beyond_threshold = base_units != 0 ? static_cast<double>(std::llabs(change)) >
                                                      threshold * static_cast<double>(std::llabs(base_units))
                                                : change != 0;
  const bool beyond_floor = std::llabs(change) >= half_units(info.floor, info.decimals);
  // The noise is scaled to the same doubled units but not rounded: 0.004 at 2 decimals asks for
  // more than 3.2.
  const bool beyond_noise = static_cast<double>(std::llabs(change)) >
                            kNoiseFactor * noise * std::pow(10.0, info.decimals) * 2;
  // A change of one step can be two readings of the same time on either
  // side of a tick.
  const bool beyond_clock =
      info.resolution == 0 || std::llabs(steps(next.median, info.resolution) - steps(base.median, info.resolution)) > 1;
  // Returning before the gates are listed leaves held_by empty, which tells a test that found
  // nothing from a change that was held.
  if (p >= rules.alpha) return {Verdict::kSame};
  // A larger median counts as worse. A change of 0 is marked kImproved only for the moment: with a
  // threshold of 0 or more it fails the threshold gate and ends as kSame.
  Judgement judged{change > 0 ? Verdict::kRegressed : Verdict::kImproved};
  for (auto [passed, gate] : {std::pair{beyond_threshold, Gate::kThreshold}, std::pair{beyond_floor, Gate::kFloor},
                              std::pair{beyond_noise, Gate::kNoise}, std::pair{beyond_clock, Gate::kClockStep}}) {
    if (!passed) judged.held_by.push_back(gate);
  }
  if (!judged.held_by.empty()) judged.verdict = Verdict::kSame;
  return judged;
}

Comparison compare(const std::vector<RunFile>& base, const std::vector<RunFile>& next, const Rules& rules) {
  Comparison result{.base_runs = base.size(), .next_runs = next.size()};
  result.no_verdict = base.size() < kMinRuns || next.size() < kMinRuns;
  // With --allow-mixed one side may have run under valgrind and the other
  // not: what valgrind distorts on either side is not judged.
  const bool under_valgrind = any_under_valgrind(base, next);
  for (const std::string& phase : phase_order({&base, &next})) {
    const PhaseRuns base_runs = phase_runs(base, phase);
    // base_runs has to come first: a phase missing from a new run is a failure only if some base
    // run has that phase.
    const PhaseRuns next_runs = phase_runs(next, phase, /*missing_fails=*/base_runs.runs > 0);
    if (base_runs.failed > 0 || next_runs.failed > 0) {
      result.rows.push_back(failure_row(phase, base_runs, next_runs, rules, !result.no_verdict));
    }
    for (const std::string& figure : figure_order({&base, &next}, phase)) {
      const std::vector<double> base_values = comparable_values(base, phase, figure),
                                next_values = comparable_values(next, phase, figure);
      CompareRow row{.phase = phase, .figure = figure, .base = spread(base_values), .next = spread(next_values)};
      FigureInfo info = figure_info(phase, figure, {}, under_valgrind);
      // Replaces the resolution looked up without intervals by the one the runs themselves were
      // read at.
      info.resolution = clock_step(base, next, phase, figure);
      row.not_judged = info.not_judged;
      if (base_values.empty()) row.base_absent = why_absent(base, phase);
      if (next_values.empty()) row.next_absent = why_absent(next, phase);
      if (!row.base_absent.empty() || !row.next_absent.empty()) {
        row.verdict = Verdict::kNotJudged;
        // When both sides lack a value, the new side's reason is the one shown.
        row.not_judged = !row.next_absent.empty() ? row.next_absent : row.base_absent;
        result.rows.push_back(std::move(row));
        continue;
      }
      // Dividing by the absolute base keeps the direction of the move: from -10 to -5 is +50.
      if (row.base.median != 0) row.change_pct = (row.next.median - row.base.median) / std::abs(row.base.median) * 100;
      if (result.no_verdict) {
        row.verdict = Verdict::kTooFewRuns;
      } else if (is_counter(figure)) {
        row.verdict = row.base.median == row.next.median ? Verdict::kSame : Verdict::kChanged;
      } else {
        row.p = mann_whitney_p(base_values, next_values);
        row.noise = difference_noise(base_values, next_values);
        Judgement judged = judge(row.base, row.next, *row.p, row.noise, info, rules);
        row.verdict = judged.verdict;
        row.held_by = std::move(judged.held_by);
        // Set only when both sets have enough runs but this figure has too few values, which
        // no_verdict does not show.
        if (row.verdict == Verdict::kTooFewRuns) result.too_few_runs = true;
      }
      result.rows.push_back(std::move(row));
    }
  }
  return result;
}

std::vector<const CompareRow*> largest_changes(const Comparison& comparison, size_t limit) {
  // The pointers refer into comparison.rows, so they hold only while that comparison lives and its
  // rows stay in place.
  std::vector<const CompareRow*> rows;
  for (const CompareRow& row : comparison.rows) {
    if (row.figure == kFailedRow || is_counter(row.figure) || !row.not_judged.empty()) continue;
    if (row.change_pct && *row.change_pct != 0) rows.push_back(&row);
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const CompareRow* a, const CompareRow* b) { return std::abs(*a->change_pct) > std::abs(*b->change_pct); });
  if (rows.size() > limit) rows.resize(limit);
  return rows;
}

}  // namespace kestrova::report
