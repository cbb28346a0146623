/*
 * Exports the measured figures of a set of runs as JSON in two tracker formats. for_each_measure
 * does the walking, by series, then phase, then figure, and hands each result to callbacks; the
 * two exporters differ only in the JSON their callbacks build.
 */
#include "report/trackers.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "report/compare.h"
#include "report/settings.h"

namespace kestrova::report {
namespace {

using nlohmann::ordered_json;

// Already in kebab case, so it serves as a key without passing through kebab().
constexpr std::string_view kFailedRuns = "failed-runs";

std::string kebab(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

// The runs grouped by the series they belong to: the settings' suffix.
std::map<std::string, std::vector<RunFile>> by_series(const std::vector<RunFile>& runs) {
  // The map sorts the series by suffix, and within one the runs keep their input order.
  std::map<std::string, std::vector<RunFile>> series;
  for (const RunFile& run : runs) series[series_suffix(run)].push_back(run);
  return series;
}

// Calls `figure(benchmark, name, spread)` for every measured figure with
// values and `failures(benchmark, phase_runs)` for every phase, per series;
// the benchmark is "kestrova/{phase}{suffix}".
template <typename OnFigure, typename OnFailures>
void for_each_measure(const std::vector<RunFile>& all, OnFigure on_figure, OnFailures on_failures) {
  for (const auto& [suffix, runs] : by_series(all)) {
    for (const std::string& phase : phase_order({&runs})) {
      const std::string benchmark = "kestrova/" + phase + suffix;
      for (const std::string& figure : figure_order({&runs}, phase)) {
        if (is_counter(figure)) continue;
        // A figure without values in this phase is skipped here, so on_figure never gets an empty
        // spread.
        Spread s = spread(values_of(runs, phase, figure));
        if (s.n > 0) on_figure(benchmark, figure, s);
      }
      // Called after the phase's figures even if none had values, so a phase that failed in every
      // run still reports its failures.
      on_failures(benchmark, phase_runs(runs, phase));
    }
  }
}

}  // namespace

std::string bencher_metric_format(const std::vector<RunFile>& runs) {
  // Starting from object() makes an empty input print as "{}"; a default-constructed value would
  // print "null".
  ordered_json out = ordered_json::object();
  for_each_measure(
      runs,
      [&](const std::string& benchmark, const std::string& figure, const Spread& s) {
        // operator[] creates the benchmark's object on first use, and the failure count later
        // joins the same object.
        out[benchmark][kebab(figure)] = {{"value", s.median}, {"lower_value", s.min}, {"upper_value", s.max}};
      },
      [&](const std::string& benchmark, const PhaseRuns& counted) {
        out[benchmark][kFailedRuns] = {{"value", counted.failed}};
      });
  return out.dump(2) + "\n";
}

std::string github_action_benchmark(const std::vector<RunFile>& runs) {
  ordered_json out = ordered_json::array();
  for_each_measure(
      runs,
      [&](const std::string& benchmark, const std::string& figure, const Spread& s) {
        const FigureInfo info = figure_info(figure);
        // The value keeps full precision; only the texts are rounded. The range is in the figure's
        // unit, not a percentage: min 10 and max 14 with one decimal give "± 2.0".
        out.push_back({{"name", fmt::format("{} {}", benchmark, figure)},
                       {"unit", info.unit},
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
