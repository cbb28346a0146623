#include "report/words/words.h"

#include <cmath>
#include <ctime>

#include <fmt/format.h>

namespace kestrova::report {
namespace {

std::string median_with_spread(const std::string& figure, const Spread& s) {
  if (s.n == 0) return "-";
  const std::string median = format_value(figure, s.median);
  if (s.median == 0 || is_counter(figure)) return median;
  return fmt::format("{} \u00b1 {:.0f}%", median, (s.max - s.min) / 2 / std::abs(s.median) * 100);
}

}  // namespace

std::string_view verdict_text(Verdict verdict) {
  switch (verdict) {
    case Verdict::kRegressed: return "regressed";
    case Verdict::kImproved: return "improved";
    case Verdict::kSame: return "~";
    case Verdict::kTooFewRuns: return "too few runs";
    case Verdict::kChanged: return "changed";
    case Verdict::kNotJudged: return "not judged";
  }
  return "~";
}

std::string no_verdict_text(const Comparison& comparison) {
  return fmt::format("no verdict: {} base and {} new runs; {} a side are needed", comparison.base_runs,
                     comparison.next_runs, kMinRuns);
}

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

std::string change_text(const CompareRow& row) {
  const FigureInfo info = figure_info(row.figure);
  return row.change_pct ? fmt::format("{:+.1f} %", *row.change_pct)
                        : fmt::format("{:+.{}f} {}", row.next.median - row.base.median, info.decimals, info.unit);
}

std::string regression_text(const CompareRow& row) {
  if (row.figure == kFailedRow) {
    return fmt::format("failed in {:.0f} of {} new runs, {:.0f} of {} base runs", row.next.median, row.next.n,
                       row.base.median, row.base.n);
  }
  return fmt::format("{} {}", figure_info(row.figure).title, change_text(row));
}

std::string instructions_change_text(double change) {
  if (std::abs(change) >= 10'000) return fmt::format("{:+.2f} M", change / 1e6);
  return fmt::format("{:+.1f} k", change / 1e3);
}

std::string day_text(int64_t time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  if (::gmtime_r(&t, &tm) == nullptr) return "?";
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

}  // namespace kestrova::report
