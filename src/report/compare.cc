/*
 * Compares two sets of runs figure by figure and decides which differences count as regressions.
 * compare() walks the phases and their figures in a fixed order, collects each side's values from
 * the runs that did not fail, and hands medians, p-value and noise to judge(). Failed runs are
 * weighed apart, in a row of their own per phase. summarize() uses the same ordering and
 * collecting steps for a single set. No state is kept between calls; all results are in the
 * returned rows and regressions.
 */
#include "report/compare.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <span>

#include <fmt/format.h>

#include "report/function_costs.h"
#include "util/results_format.h"

namespace kestrova::report {
namespace {

namespace format = results_format;

// The order a run makes them in: the load phase runs between search and restart.
constexpr std::string_view kPhaseOrder[] = {"ingest", "enrich", "search", "load", "restart"};

// A name not in the list gets the list's length as its rank and so sorts behind all known names.
size_t rank_in(std::span<const std::string_view> order, std::string_view name) {
  return static_cast<size_t>(std::find(order.begin(), order.end(), name) - order.begin());
}

// Ranks by position in measured_figures(); names not found there share the last rank.
size_t figure_rank(std::string_view name) {
  const auto measured = measured_figures();
  auto found = std::find_if(measured.begin(), measured.end(), [&](const FigureInfo& f) { return f.name == name; });
  return static_cast<size_t>(found - measured.begin());
}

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
  // Stays 0 when no run's figure has a clock step, which judge() takes as "no clock test". Steps
  // of 0.001 and 0.01 give 0.01.
  double step = 0;
  for (const std::vector<RunFile>* runs : {&base, &next}) {
    for (const RunFile& run : *runs) step = std::max(step, figure_info(phase, figure, run.intervals).resolution);
  }
  return step;
}

std::string describe_change(const CompareRow& row, const FigureInfo& info) {
  // A base median of 0 has no percentage, so the plain difference is shown with its unit. Medians
  // of 200 and 250 give "+25.0 %".
  return row.change_pct ? fmt::format("{:+.1f} %", *row.change_pct)
                        : fmt::format("{:+.{}f} {}", row.next.median - row.base.median, info.decimals, info.unit);
}

// Builds the row for a phase's failures. The `median` fields hold counts of failed runs here and
// `n` the runs counted, so the row fits the table of the other figures.
CompareRow failure_row(const std::string& phase, const PhaseRuns& base, const PhaseRuns& next, const Rules& rules,
                       bool judge_it) {
  CompareRow row{.phase = phase, .figure = std::string(kFailedRow)};
  row.base = {.median = static_cast<double>(base.failed), .n = base.runs};
  row.next = {.median = static_cast<double>(next.failed), .n = next.runs};
  // Compare the shares without dividing: next.failed / next.runs against base.failed / base.runs.
  const size_t next_share = next.failed * base.runs, base_share = base.failed * next.runs;
  // One test for each direction. The row shows the p-value of the direction the shares moved in,
  // and that for "worse" when they are equal.
  const double p_worse = fisher_more_failures_p(base.failed, base.runs, next.failed, next.runs);
  const double p_better = fisher_more_failures_p(next.failed, next.runs, base.failed, base.runs);
  row.p = next_share >= base_share ? p_worse : p_better;
  // A phase that now fails in every run regresses whatever the p-value, since a few runs may never
  // reach alpha: 2 of 3 base runs against 3 of 3 new ones give a one-sided Fisher p of 0.5. At
  // least one base run must have passed, so a phase with no base runs cannot regress here.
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

bool any_under_valgrind(const std::vector<RunFile>& base, const std::vector<RunFile>& next) {
  for (const auto* side : {&base, &next}) {
    for (const RunFile& run : *side) {
      if (run.detail && !run.detail->valgrind.empty()) return true;
    }
  }
  return false;
}

}  // namespace

// A change counts only if it passes all five tests: p-value, threshold, floor, noise and clock.
// Figures that are not judged are sorted out first, so they keep that verdict even with too few
// runs.
Verdict judge(const Spread& base, const Spread& next, double p, double noise, const FigureInfo& info,
              const Rules& rules) {
  if (!info.not_judged.empty()) return Verdict::kNotJudged;
  if (base.n < kMinRuns || next.n < kMinRuns) return Verdict::kTooFewRuns;
  // Medians are rounded to whole numbers before they are compared, so that floating-point error
  // cannot tip a change that lies right on a limit.
  const int64_t base_units = half_units(base.median, info.decimals);
  const int64_t change = half_units(next.median, info.decimals) - base_units;
  // A figure's own threshold, if above 0, takes precedence over the one from the command line.
  const double threshold = info.threshold > 0 ? info.threshold : rules.threshold;
  // The limit itself does not count: with no decimals, 100 to 105 is 10 units against 5 % of 200,
  // also 10, and stays the same. From a base of 0 no share can be taken, so any change passes and
  // the floor has to hold back small ones.
  const bool beyond_threshold = base_units != 0 ? static_cast<double>(std::llabs(change)) >
                                                      threshold * static_cast<double>(std::llabs(base_units))
                                                : change != 0;
  // Unlike the threshold, a change equal to the floor does count.
  const bool beyond_floor = std::llabs(change) >= half_units(info.floor, info.decimals);
  // The noise is in the figure's own unit and is scaled by the same factor as half_units() uses.
  const bool beyond_noise = static_cast<double>(std::llabs(change)) >
                            kNoiseFactor * noise * std::pow(10.0, info.decimals) * 2;
  // A change of one step can be two readings of the same time on either
  // side of a tick.
  const bool beyond_clock =
      info.resolution == 0 || std::llabs(steps(next.median, info.resolution) - steps(base.median, info.resolution)) > 1;
  if (p >= rules.alpha || !beyond_threshold || !beyond_floor || !beyond_noise || !beyond_clock) return Verdict::kSame;
  // The sign alone decides, so larger is taken as worse. A figure for which more is better must
  // carry a `not_judged` reason or it would be judged the wrong way round.
  return change > 0 ? Verdict::kRegressed : Verdict::kImproved;
}

// The set removes duplicates and sorts by name; the stable sort then moves the known phases to the
// front and leaves the others alphabetical. "alpha", "load" and "ingest" come out as ingest, load,
// alpha.
std::vector<std::string> phase_order(const std::vector<const std::vector<RunFile>*>& sets) {
  std::set<std::string> names;
  for (const auto* runs : sets) {
    for (const RunFile& run : *runs) {
      for (const auto& [name, phase] : run.phases) names.insert(name);
    }
  }
  std::vector<std::string> order(names.begin(), names.end());
  std::stable_sort(order.begin(), order.end(),
                   [](const std::string& a, const std::string& b) { return rank_in(kPhaseOrder, a) < rank_in(kPhaseOrder, b); });
  return order;
}

// Lists figures and counters together, ordered as the phases are. Names from failed runs are
// included, so a figure can be listed for which values_of() finds no value.
std::vector<std::string> figure_order(const std::vector<const std::vector<RunFile>*>& sets, const std::string& phase) {
  std::set<std::string> names;
  for (const auto* runs : sets) {
    for (const RunFile& run : *runs) {
      auto found = run.phases.find(phase);
      if (found == run.phases.end()) continue;
      for (const auto& [name, value] : found->second.figures) names.insert(name);
      for (const auto& [name, value] : found->second.counters) names.insert(name);
    }
  }
  std::vector<std::string> order(names.begin(), names.end());
  std::stable_sort(order.begin(), order.end(),
                   [](const std::string& a, const std::string& b) { return figure_rank(a) < figure_rank(b); });
  return order;
}

std::vector<double> values_of(const std::vector<RunFile>& runs, const std::string& phase, const std::string& figure) {
  std::vector<double> values;
  for (const RunFile& run : runs) {
    auto found = run.phases.find(phase);
    // What a failed run measured is left out, so there may be fewer values than runs, and judge()
    // can find too few for one figure although the set is large enough.
    if (found == run.phases.end() || found->second.failed) continue;
    const PhaseRecord& record = found->second;
    if (auto f = record.figures.find(figure); f != record.figures.end()) values.push_back(f->second);
    if (auto c = record.counters.find(figure); c != record.counters.end()) values.push_back(static_cast<double>(c->second));
  }
  return values;
}

// Of five runs where one lacks the phase and one failed it, this counts 1 of 4 failed, or 2 of 5
// with `missing_fails`.
PhaseRuns phase_runs(const std::vector<RunFile>& runs, const std::string& phase, bool missing_fails) {
  PhaseRuns counted;
  for (const RunFile& run : runs) {
    auto found = run.phases.find(phase);
    if (found == run.phases.end() && !missing_fails) continue;
    ++counted.runs;
    if (found == run.phases.end() || found->second.failed) ++counted.failed;
  }
  return counted;
}

std::vector<SummaryRow> summarize(const std::vector<RunFile>& runs) {
  std::vector<SummaryRow> rows;
  for (const std::string& phase : phase_order({&runs})) {
    const PhaseRuns counted = phase_runs(runs, phase);
    for (const std::string& figure : figure_order({&runs}, phase)) {
      rows.push_back({phase, figure, spread(values_of(runs, phase, figure)), counted});
    }
  }
  return rows;
}

std::string_view verdict_text(Verdict verdict) {
  switch (verdict) {
    case Verdict::kRegressed: return "regressed";
    case Verdict::kImproved: return "improved";
    case Verdict::kSame: return "~";
    case Verdict::kTooFewRuns: return "too few runs";
    case Verdict::kChanged: return "changed";
    case Verdict::kNotJudged: return "not judged";
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, so
  // compilers can warn when a new verdict is not handled.
  return "~";
}

Comparison compare(const std::vector<RunFile>& base, const std::vector<RunFile>& next, const Rules& rules) {
  Comparison result{.base_runs = base.size(), .next_runs = next.size()};
  // This is about the size of the sets and applies to every row; `too_few_runs` below is set when
  // a single figure lacks values.
  result.no_verdict = base.size() < kMinRuns || next.size() < kMinRuns;
  // With --allow-mixed one side may have run under valgrind and the other
  // not: what valgrind distorts on either side is not judged.
  const bool under_valgrind = any_under_valgrind(base, next);
  for (const std::string& phase : phase_order({&base, &next})) {
    const PhaseRuns base_runs = phase_runs(base, phase);
    // Once a base run has the phase, a new run without it counts as failed; otherwise a phase that
    // vanished would go unnoticed. With 5 base runs that passed it and 5 new runs lacking it, the
    // row reads 5 of 5 failed and regresses.
    const PhaseRuns next_runs = phase_runs(next, phase, /*missing_fails=*/base_runs.runs > 0);
    if (base_runs.failed > 0 || next_runs.failed > 0) {
      CompareRow row = failure_row(phase, base_runs, next_runs, rules, !result.no_verdict);
      if (row.verdict == Verdict::kRegressed) {
        const std::string change = fmt::format("failed in {} of {} new runs, {} of {} base runs", next_runs.failed,
                                               next_runs.runs, base_runs.failed, base_runs.runs);
        result.regressions.push_back({phase, change, phase + " " + change, std::string(kFailedRow)});
      }
      result.rows.push_back(std::move(row));
    }
    for (const std::string& figure : figure_order({&base, &next}, phase)) {
      const std::vector<double> base_values = values_of(base, phase, figure), next_values = values_of(next, phase, figure);
      CompareRow row{.phase = phase, .figure = figure, .base = spread(base_values), .next = spread(next_values)};
      // Dividing by the absolute value keeps the sign that of the change even for a negative base.
      // It stays unset for a base median of 0, which describe_change() and largest_changes() rely
      // on.
      if (row.base.median != 0) row.change_pct = (row.next.median - row.base.median) / std::abs(row.base.median) * 100;
      FigureInfo info = figure_info(phase, figure, {}, under_valgrind);
      // The info above is looked up without any run's intervals, so its resolution is replaced by
      // the coarsest one of the actual runs. This must happen before judge() uses it.
      info.resolution = clock_step(base, next, phase, figure);
      row.not_judged = info.not_judged;
      if (result.no_verdict) {
        row.verdict = Verdict::kTooFewRuns;
      } else if (is_counter(figure)) {
        // Counters are compared exactly, without a test: any difference of the medians reads
        // "changed" and never counts as a regression.
        row.verdict = row.base.median == row.next.median ? Verdict::kSame : Verdict::kChanged;
      } else {
        // Only judged rows get a p-value; it stays unset for counters and when there is no verdict
        // at all.
        row.p = mann_whitney_p(base_values, next_values);
        row.noise = difference_noise(base_values, next_values);
        row.verdict = judge(row.base, row.next, *row.p, row.noise, info, rules);
        if (row.verdict == Verdict::kTooFewRuns) result.too_few_runs = true;
        if (row.verdict == Verdict::kRegressed) {
          const std::string change = describe_change(row, info);
          std::string line = fmt::format("{} {} {} (p {:.3f})", phase, figure, change, *row.p);
          // Where the instructions went.
          if (figure == format::kNodeInstructions) {
            if (auto functions = function_changes(base, next, phase); !functions.empty()) {
              line += ": " + function_changes_text(functions);
            }
          }
          result.regressions.push_back({phase, fmt::format("{} {}", info.title, change), std::move(line), figure});
        }
      }
      result.rows.push_back(std::move(row));
    }
  }
  return result;
}

std::string no_verdict_text(const Comparison& comparison) {
  return fmt::format("no verdict: {} base and {} new runs; {} a side are needed", comparison.base_runs,
                     comparison.next_runs, kMinRuns);
}

// Ranks rows by the size of their percentage, whatever their verdict, so -30 % comes before +20 %.
// The pointers refer into `comparison.rows`: the comparison must outlive the result and its rows
// must not be changed meanwhile.
std::vector<const CompareRow*> largest_changes(const Comparison& comparison, size_t limit) {
  std::vector<const CompareRow*> rows;
  for (const CompareRow& row : comparison.rows) {
    if (row.figure == kFailedRow || is_counter(row.figure) || !row.not_judged.empty()) continue;
    // Rows with a base median of 0 have no percentage and are left out along with unchanged ones.
    if (row.change_pct && *row.change_pct != 0) rows.push_back(&row);
  }
  // Stable, so that equal changes keep the order of phases and figures from compare().
  std::stable_sort(rows.begin(), rows.end(),
                   [](const CompareRow* a, const CompareRow* b) { return std::abs(*a->change_pct) > std::abs(*b->change_pct); });
  if (rows.size() > limit) rows.resize(limit);
  return rows;
}

}  // namespace kestrova::report
