/*
 * Lays out report rows as fixed-width text columns and returns whole strings, keeping no state
 * between calls. Measured values take their decimals from figure_info through format_value.
 * cells_of turns a comparison row into strings, and comparison_table and largest_changes_lines
 * both place those strings, so a row reads the same in either.
 */
#include "report/tables.h"

#include <cmath>

#include <fmt/format.h>

namespace kestrova::report {
namespace {

// A zero median returns before the division below, and a counter is printed without a spread.
// Median 10.2 with min 10.1 and max 10.3 gives 0.2 / 2 / 10.2 * 100 = 0.98, printed as "± 1%".
std::string median_with_spread(const std::string& figure, const Spread& s) {
  if (s.n == 0) return "-";
  const std::string median = format_value(figure, s.median);
  if (s.median == 0 || is_counter(figure)) return median;
  return fmt::format("{} \u00b1 {:.0f}%", median, (s.max - s.min) / 2 / std::abs(s.median) * 100);
}

}  // namespace

std::string figure_with_unit(const std::string& figure) {
  std::string_view unit = figure_info(figure).unit;
  return unit.empty() ? figure : fmt::format("{} ({})", figure, unit);
}

std::string format_value(const std::string& figure, double value) {
  return fmt::format("{:.{}f}", value, figure_info(figure).decimals);
}

RowCells cells_of(const CompareRow& row) {
  RowCells cells{.p = row.p ? fmt::format("{:.3f}", *row.p) : "", .verdict = std::string(verdict_text(row.verdict))};
  if (row.verdict == Verdict::kNotJudged) cells.verdict += fmt::format(" ({})", row.not_judged);
  // In the failure row the median holds the number of failed runs and n the number of runs, hence
  // "2/5". The early return leaves `change` empty; p and verdict are already set.
  if (row.figure == kFailedRow) {
    cells.base = fmt::format("{:.0f}/{}", row.base.median, row.base.n);
    cells.next = fmt::format("{:.0f}/{}", row.next.median, row.next.n);
    return cells;
  }
  cells.base = median_with_spread(row.figure, row.base);
  cells.next = median_with_spread(row.figure, row.next);
  if (row.change_pct) cells.change = fmt::format("{:+.1f} %", *row.change_pct);
  return cells;
}

std::string summary_table(const std::vector<SummaryRow>& rows) {
  std::string out = fmt::format("{:<8}  {:<24}  {:>10}  {:>10}  {:>10}  {:>4}  {:>6}\n", "phase", "figure", "median",
                                "min", "max", "runs", "failed");
  for (const SummaryRow& row : rows) {
    // With no values the three value cells show "-", while the run and failure counts are still
    // printed.
    const bool none = row.spread.n == 0;
    auto cell = [&](double v) { return none ? std::string("-") : format_value(row.figure, v); };
    out += fmt::format("{:<8}  {:<24}  {:>10}  {:>10}  {:>10}  {:>4}  {:>6}\n", row.phase, figure_with_unit(row.figure),
                       cell(row.spread.median), cell(row.spread.min), cell(row.spread.max), row.spread.n,
                       row.runs.failed);
  }
  return out;
}

std::string comparison_table(const Comparison& comparison) {
  // fmt pads by code points, so the "±" takes one column like any other.
  std::string out = fmt::format("{:<8}  {:<24}  {:>16}  {:>16}  {:>9}  {:>6}  {}\n", "phase", "figure", "base",
                                "new", "change", "p", "verdict");
  for (const CompareRow& row : comparison.rows) {
    const RowCells cells = cells_of(row);
    // The widths must match the header's above. They are minimums: a longer cell is not cut but
    // pushes the rest of its line right.
    out += fmt::format("{:<8}  {:<24}  {:>16}  {:>16}  {:>9}  {:>6}  {}\n", row.phase, figure_with_unit(row.figure),
                       cells.base, cells.next, cells.change, cells.p, cells.verdict);
  }
  return out;
}

std::string largest_changes_lines(const Comparison& comparison) {
  const std::vector<const CompareRow*> rows = largest_changes(comparison);
  if (rows.empty()) return "";
  std::string out = fmt::format("the largest changes, not judged: a verdict needs {} runs a side\n", kMinRuns);
  for (const CompareRow* row : rows) {
    const RowCells cells = cells_of(*row);
    // The fixed words stand in for the row's own verdict, and its p is left out.
    out += fmt::format("  {:<8}  {:<24}  {:>16}  {:>16}  {:>9}  not judged\n", row->phase, figure_with_unit(row->figure),
                       cells.base, cells.next, cells.change);
  }
  return out;
}

}  // namespace kestrova::report
