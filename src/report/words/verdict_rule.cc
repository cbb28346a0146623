/*
 * Words the verdict rule as ready-wrapped lines of text. The clock steps, thresholds, noise
 * factor, list lengths and least number of runs are read from the figure settings and constants on
 * each call, so the text follows when one of those changes.
 */
#include "report/words/verdict_rule.h"

#include <fmt/format.h>

#include "format/keys.h"
#include "format/phases.h"
#include "report/judge/compare.h"
#include "report/judge/function_costs.h"
#include "report/judge/heap_sites.h"
#include "report/read/figures.h"

namespace kestrova::report {

std::vector<std::string> verdict_rule_lines() {
  // The resolutions are looked up by phase as well as figure. They are printed unconverted, this
  // one with "s" and the next with "ms", so each must be held in that unit.
  const double enrich_step = figure_info(format::kEnrichPhase, format::kDuration.key).resolution;
  const double serving_step = figure_info(format::kRestartPhase, format::kTimeToServing).resolution;
  // Thresholds are stored as fractions and shown as percentages. The product need not be exact,
  // but {:g} keeps six significant digits, so 0.07 * 100 prints as "7".
  const double count_threshold = figure_info(format::kNodeInstructions).threshold * 100;
  const double heap_threshold = figure_info(format::kHeapPeak).threshold * 100;
  const double allocations_threshold = figure_info(format::kHeapAllocations).threshold * 100;
  // Sentences run on from one element to the next, so the order matters and an edit to one line
  // has to read on into its neighbours. No element ends in a space or line break; whoever prints
  // or joins them adds the separator.
  return {
      "A figure regresses when a Mann-Whitney U test finds the sets different AND",
      "its median grew by more than the threshold, by at least its floor (below),",
      fmt::format("by more than {:g} times its noise (the standard error of the difference,", kNoiseFactor),
      "from the spread within each side), and by more than one step of the clock",
      fmt::format("it is read with ({:g} s for the enrich wait, {:g} ms for time to serving,", enrich_step,
                  serving_step),
      "or the coarsest step the runs' detail documents record).",
      "A figure with a threshold of its own (below) is judged by that one. Figures",
      "one sample decides are shown, not judged. Instruction counts (runs made",
      fmt::format("with --instructions) have a threshold of {:g} %, heap peaks and allocation", count_threshold),
      fmt::format("counts (runs made with --heap) ones of {:g} % and {:g} %; the time, memory", heap_threshold,
                  allocations_threshold),
      "and latency figures of those runs are a profiler's, shown but not judged.",
      fmt::format("Under a regressed count come the {} functions whose median self cost", kFunctionsShown),
      fmt::format("changed most, under a regressed heap peak or allocation count the {}", kSitesShown),
      "allocation sites whose bytes at the peak or allocations changed most.",
      "Counters that differ are reported as changed. A phase regresses when it",
      "fails in every new run but not in every base run, or fails more often by",
      "Fisher's exact test; a new run without a phase counts as failed there. At",
      fmt::format("least {} runs a side are needed for a verdict. Runs made with different", kMinRuns),
      "settings (episodes, queries, target, budget, and --instructions, --heap",
      "or neither) are refused unless --allow-mixed.",
  };
}

}  // namespace kestrova::report
