/*
 * Reads a set of runs for the comparison and the summary. Names are gathered from the runs and put
 * in report order, then values are picked run by run for one phase and figure. Two views exist
 * side by side: the summary takes each run where the phase passed, while the comparison also drops
 * runs in which an earlier phase failed. A run without the phase adds no values and by default is
 * not counted.
 */
#include "report/judge/run_set.h"

#include <algorithm>
#include <set>

#include "format/phases.h"
#include "report/read/figures.h"

namespace kestrova::report {
namespace {

// A name that is not a measured figure gets the number of measured figures as its rank, so it
// sorts behind them.
size_t figure_rank(std::string_view name) {
  const auto measured = measured_figures();
  auto found = std::find_if(measured.begin(), measured.end(), [&](const FigureInfo& f) { return f.name == name; });
  return static_cast<size_t>(found - measured.begin());
}

// Adds `figure`'s value in `phase` of `run` to `values` when the phase passed.
void append_values(const RunFile& run, const std::string& phase, const std::string& figure, std::vector<double>& values) {
  auto found = run.phases.find(phase);
  if (found == run.phases.end() || found->second.failed) return;
  const PhaseRecord& record = found->second;
  if (auto f = record.figures.find(figure); f != record.figures.end()) values.push_back(f->second);
  if (auto c = record.counters.find(figure); c != record.counters.end()) values.push_back(static_cast<double>(c->second));
}

}  // namespace

std::vector<std::string> phase_order(const std::vector<const std::vector<RunFile>*>& sets) {
  std::set<std::string> names;
  for (const auto* runs : sets) {
    for (const RunFile& run : *runs) {
      for (const auto& [name, phase] : run.phases) names.insert(name);
    }
  }
  std::vector<std::string> order(names.begin(), names.end());
  // The names leave the set in alphabetical order and the sort is stable, so phases of equal rank
  // stay alphabetical.
  std::stable_sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
    return format::phase_rank(a) < format::phase_rank(b);
  });
  return order;
}

std::vector<std::string> figure_order(const std::vector<const std::vector<RunFile>*>& sets, const std::string& phase) {
  std::set<std::string> names;
  for (const auto* runs : sets) {
    for (const RunFile& run : *runs) {
      auto found = run.phases.find(phase);
      if (found == run.phases.end()) continue;
      // Runs that failed the phase are read too, so a figure can be listed that has no comparable
      // value on a side.
      for (const auto& [name, value] : found->second.figures) names.insert(name);
      for (const auto& [name, value] : found->second.counters) names.insert(name);
    }
  }
  std::vector<std::string> order(names.begin(), names.end());
  std::stable_sort(order.begin(), order.end(),
                   [](const std::string& a, const std::string& b) { return figure_rank(a) < figure_rank(b); });
  return order;
}

bool after_failure(const RunFile& run, const std::string& phase) {
  const size_t rank = format::phase_rank(phase);
  // The comparison of ranks is strict, so neither a failure of the phase itself nor one of equal
  // rank counts.
  return std::any_of(run.phases.begin(), run.phases.end(), [&](const auto& other) {
    return other.second.failed && format::phase_rank(other.first) < rank;
  });
}

std::vector<double> comparable_values(const std::vector<RunFile>& runs, const std::string& phase,
                                      const std::string& figure) {
  std::vector<double> values;
  for (const RunFile& run : runs) {
    if (!after_failure(run, phase)) append_values(run, phase, figure, values);
  }
  return values;
}

std::vector<double> values_of(const std::vector<RunFile>& runs, const std::string& phase, const std::string& figure) {
  std::vector<double> values;
  for (const RunFile& run : runs) append_values(run, phase, figure, values);
  return values;
}

const RunDetail* passed_detail(const RunFile& run, const std::string& phase) {
  auto record = run.phases.find(phase);
  if (!run.detail || record == run.phases.end() || record->second.failed || after_failure(run, phase)) return nullptr;
  // Points into `run`, which must outlive the use of the result.
  return &*run.detail;
}

PhaseRuns phase_runs(const std::vector<RunFile>& runs, const std::string& phase, bool missing_fails) {
  PhaseRuns counted;
  for (const RunFile& run : runs) {
    auto found = run.phases.find(phase);
    // With 5 runs, one lacking the phase and one failing it, the count is 4 runs and 1 failure, or
    // 5 and 2 with missing_fails.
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
      // The spread's n can be lower than counted.runs, as failed runs and runs without the figure
      // give no value.
      rows.push_back({phase, figure, spread(values_of(runs, phase, figure)), counted});
    }
  }
  return rows;
}

}  // namespace kestrova::report
