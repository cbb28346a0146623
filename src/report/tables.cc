#include "report/tables.h"

#include <fmt/format.h>

namespace kestrova::report {
namespace {

std::string figure_with_unit(const std::string& figure) {
  std::string_view unit = figure_info(figure).unit;
  return unit.empty() ? figure : fmt::format("{} ({})", figure, unit);
}

}  // namespace

std::string format_value(const std::string& figure, double value) {
  return fmt::format("{:.{}f}", value, figure_info(figure).decimals);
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
    std::string base, next, change, p;
    if (row.figure == "failed") {
      base = fmt::format("{:.0f}/{}", row.base.median, row.base.n);
      next = fmt::format("{:.0f}/{}", row.next.median, row.next.n);
    } else {
      base = row.base.n == 0 ? "-" : format_value(row.figure, row.base.median);
      next = row.next.n == 0 ? "-" : format_value(row.figure, row.next.median);
      change = row.change_pct ? fmt::format("{:+.1f} %", *row.change_pct) : "";
      p = row.p ? fmt::format("{:.3f}", *row.p) : "";
    }
    out += fmt::format("{:<8}  {:<24}  {:>10}  {:>10}  {:>9}  {:>6}  {}\n", row.phase, figure_with_unit(row.figure),
                       base, next, change, p, verdict_text(row.verdict));
  }
  return out;
}

}  // namespace kestrova::report
