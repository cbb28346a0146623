#include "report/compare.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <span>

#include <fmt/format.h>

namespace kestrova::report {
namespace {

constexpr std::string_view kPhaseOrder[] = {"ingest", "enrich", "search", "restart"};
constexpr std::string_view kFigureOrder[] = {"peak_rss_mb", "end_rss_mb", "duration_s", "time_to_serving_ms"};

size_t rank_in(std::span<const std::string_view> order, std::string_view name) {
  return static_cast<size_t>(std::find(order.begin(), order.end(), name) - order.begin());
}

std::string describe_change(const CompareRow& row) {
  std::string change = row.change_pct ? fmt::format("{:+.1f} %", *row.change_pct)
                                      : fmt::format("{:+.{}f} {}", row.next.median - row.base.median,
                                                    figure_info(row.figure).decimals, figure_info(row.figure).unit);
  return fmt::format("{} {} {} (p {:.3f})", row.phase, row.figure, change, row.p.value_or(1));
}

Verdict judge(const Spread& base, const Spread& next, double p, const FigureInfo& info, const Rules& rules) {
  if (base.n < kMinRuns || next.n < kMinRuns) return Verdict::kTooFewRuns;
  const double change = next.median - base.median;
  const bool beyond_threshold =
      base.median != 0 ? std::abs(change) > rules.threshold * std::abs(base.median) : change != 0;
  if (p >= rules.alpha || !beyond_threshold || std::abs(change) < info.floor) return Verdict::kSame;
  return change > 0 ? Verdict::kRegressed : Verdict::kImproved;
}

}  // namespace

FigureInfo figure_info(std::string_view figure) {
  if (figure == "peak_rss_mb" || figure == "end_rss_mb") return {"MiB", 2.0, 1};
  if (figure == "duration_s") return {"s", 0.020, 2};
  if (figure == "time_to_serving_ms") return {"ms", 20.0, 0};
  return {"", 0.0, 0};
}

bool is_counter(std::string_view figure) { return rank_in(kFigureOrder, figure) == std::size(kFigureOrder); }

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
  std::stable_sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
    return rank_in(kFigureOrder, a) < rank_in(kFigureOrder, b);
  });
  return order;
}

std::vector<double> values_of(const std::vector<RunFile>& runs, const std::string& phase, const std::string& figure) {
  std::vector<double> values;
  for (const RunFile& run : runs) {
    auto found = run.phases.find(phase);
    if (found == run.phases.end() || found->second.failed) continue;
    const PhaseRecord& record = found->second;
    if (auto f = record.figures.find(figure); f != record.figures.end()) values.push_back(f->second);
    if (auto c = record.counters.find(figure); c != record.counters.end()) values.push_back(static_cast<double>(c->second));
  }
  return values;
}

PhaseRuns phase_runs(const std::vector<RunFile>& runs, const std::string& phase) {
  PhaseRuns counted;
  for (const RunFile& run : runs) {
    auto found = run.phases.find(phase);
    if (found == run.phases.end()) continue;
    ++counted.runs;
    if (found->second.failed) ++counted.failed;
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
  }
  return "~";
}

Comparison compare(const std::vector<RunFile>& base, const std::vector<RunFile>& next, const Rules& rules) {
  Comparison result;
  for (const std::string& phase : phase_order({&base, &next})) {
    const PhaseRuns base_runs = phase_runs(base, phase), next_runs = phase_runs(next, phase);
    if (base_runs.failed > 0 || next_runs.failed > 0) {
      CompareRow row{.phase = phase, .figure = "failed"};
      row.base = {.median = static_cast<double>(base_runs.failed), .n = base_runs.runs};
      row.next = {.median = static_cast<double>(next_runs.failed), .n = next_runs.runs};
      row.verdict = next_runs.failed > 0 && base_runs.failed == 0   ? Verdict::kRegressed
                    : next_runs.failed == 0 && base_runs.failed > 0 ? Verdict::kImproved
                                                                    : Verdict::kSame;
      if (row.verdict == Verdict::kRegressed) {
        result.regressions.push_back(fmt::format("{} failed in {} of {} new runs, {} of {} base runs", phase,
                                                 next_runs.failed, next_runs.runs, base_runs.failed, base_runs.runs));
      }
      result.rows.push_back(std::move(row));
    }
    for (const std::string& figure : figure_order({&base, &next}, phase)) {
      const std::vector<double> base_values = values_of(base, phase, figure), next_values = values_of(next, phase, figure);
      CompareRow row{.phase = phase, .figure = figure, .base = spread(base_values), .next = spread(next_values)};
      if (row.base.median != 0) row.change_pct = (row.next.median - row.base.median) / std::abs(row.base.median) * 100;
      if (is_counter(figure)) {
        row.verdict = row.base.median == row.next.median ? Verdict::kSame : Verdict::kChanged;
      } else {
        row.p = mann_whitney_p(base_values, next_values);
        row.verdict = judge(row.base, row.next, *row.p, figure_info(figure), rules);
        if (row.verdict == Verdict::kTooFewRuns) result.too_few_runs = true;
        if (row.verdict == Verdict::kRegressed) result.regressions.push_back(describe_change(row));
      }
      result.rows.push_back(std::move(row));
    }
  }
  return result;
}

}  // namespace kestrova::report
