#include "report/tables.h"

#include <fmt/format.h>

namespace kestrova::report {
std::string figure_with_unit(const std::string& figure) {
  std::string_view unit = figure_info(figure).unit;
  return unit.empty() ? figure : fmt::format("{} ({})", figure, unit);
}

std::string format_value(const std::string& figure, double value) {
  return fmt::format("{:.{}f}", value, figure_info(figure).decimals);
}

RowCells cells_of(const CompareRow& row) {
  if (row.figure == "failed") {
    return {fmt::format("{:.0f}/{}", row.base.median, row.base.n), fmt::format("{:.0f}/{}", row.next.median, row.next.n),
            "", ""};
  }
  return {row.base.n == 0 ? "-" : format_value(row.figure, row.base.median),
          row.next.n == 0 ? "-" : format_value(row.figure, row.next.median),
          row.change_pct ? fmt::format("{:+.1f} %", *row.change_pct) : "", row.p ? fmt::format("{:.3f}", *row.p) : ""};
}

std::string summary_table(const std::vector<SummaryRow>& rows) {
  std::string out = fmt::format("{:<8}  {:<24}  {:>10}  {:>10}  {:>10}  {:>4}  {:>6}\n", "phase", "figure", "median",
                                "min", "max", "runs", "failed");
  for (const SummaryRow& row : rows) {
    const bool none = row.spread.n == 0;
    auto cell = [&](double v) { return none ? std::string("-") : format_value(row.figure, v); };
    out += fmt::format("{:<8}  {:<24}  {:>10}  {:>10}  {:>10}  {:>4}  {:>6}\n", row.phase, figure_with_unit(row.figure),
                       cell(row.spread.median), cell(row.spread.min), cell(row.spread.max), row.spread.n,
                       row.runs.failed);
  }
  return out;
}

std::string comparison_table(const Comparison& comparison) {
  std::string out = fmt::format("{:<8}  {:<24}  {:>10}  {:>10}  {:>9}  {:>6}  {}\n", "phase", "figure", "base",
                                "new", "change", "p", "verdict");
  for (const CompareRow& row : comparison.rows) {
    const RowCells cells = cells_of(row);
    out += fmt::format("{:<8}  {:<24}  {:>10}  {:>10}  {:>9}  {:>6}  {}\n", row.phase, figure_with_unit(row.figure),
                       cells.base, cells.next, cells.change, cells.p, verdict_text(row.verdict));
  }
  return out;
}

}  // namespace kestrova::report
