/*
 * Exports the model's measured figures as JSON in two shapes for benchmark trackers: an object
 * keyed by benchmark and measure, and a flat array of named entries. Both walk the model through
 * for_each_measure, which decides what is exported and names the benchmarks, while the callbacks
 * only shape the JSON.
 */
#include "report/render/trackers.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "report/read/figures.h"

namespace kestrova::report {
namespace {

using nlohmann::ordered_json;

// Shared by both formats, as a measure key in one and as part of the entry's name in the other.
constexpr std::string_view kFailedRuns = "failed-runs";

// For example, "duration_s" becomes "duration-s".
std::string kebab(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

// Calls `on_figure(benchmark, name, spread)` for every measured figure with
// values and `on_failures(benchmark, phase_runs)` for every phase, per
// series; the benchmark is "kestrova/{phase}{suffix}".
template <typename OnFigure, typename OnFailures>
void for_each_measure(const ReportModel& model, OnFigure on_figure, OnFailures on_failures) {
  for (const TrackerSeries& series : model.series) {
    for (const PhaseModel& phase : series.phases) {
      const std::string benchmark = "kestrova/" + phase.phase + series.suffix;
      for (const FigureSpreads& figure : phase.figures) {
        if (is_counter(figure.figure)) continue;
        // Only the first side is exported, so each figure must have at least one.
        const Spread& s = figure.sides.front();
        if (s.n > 0) on_figure(benchmark, figure.figure, s);
      }
      // Called even when no figure had values, so a phase whose runs all failed still reports its
      // failures.
      on_failures(benchmark, phase.runs.front());
    }
  }
}

}  // namespace

std::string bencher_metric_format(const ReportModel& model) {
  // Starting from an explicit object makes an empty model print {} instead of null.
  ordered_json out = ordered_json::object();
  for_each_measure(
      model,
      [&](const std::string& benchmark, const std::string& figure, const Spread& s) {
        const std::string_view measure = figure_info(figure).measure;
        // Indexing creates the benchmark's object on first use, and later figures and the failure
        // count join it.
        out[benchmark][measure.empty() ? kebab(figure) : std::string(measure)] = {
            {"value", s.median}, {"lower_value", s.min}, {"upper_value", s.max}};
      },
      [&](const std::string& benchmark, const PhaseRuns& counted) {
        out[benchmark][kFailedRuns] = {{"value", counted.failed}};
      });
  return out.dump(2) + "\n";
}

std::string github_action_benchmark(const ReportModel& model) {
  ordered_json out = ordered_json::array();
  for_each_measure(
      model,
      [&](const std::string& benchmark, const std::string& figure, const Spread& s) {
        const FigureInfo info = figure_info(figure);
        // Entries in the flat array have no parent key, so the name carries both benchmark and
        // figure. The range is half the distance from min to max: 9.0 to 11.0 with one decimal
        // gives "± 1.0", even if the median is not in the middle.
        out.push_back({{"name", fmt::format("{} {}", benchmark, figure)},
                       {"unit", info.measure.empty() ? info.unit : info.measure},
                       {"value", s.median},
                       {"range", fmt::format("\u00b1 {:.{}f}", (s.max - s.min) / 2, info.decimals)},
                       {"extra", fmt::format("min {:.{}f}, max {:.{}f} over {} runs", s.min, info.decimals, s.max,
                                             info.decimals, s.n)}});
      },
      [&](const std::string& benchmark, const PhaseRuns& counted) {
        out.push_back({{"name", fmt::format("{} {}", benchmark, kFailedRuns)},
                       {"unit", "runs"},
                       {"value", counted.failed},
                       {"extra", fmt::format("{} of {} runs failed", counted.failed, counted.runs)}});
      });
  return out.dump(2) + "\n";
}

}  // namespace kestrova::report
