/*
 * Holds the shared wording for comparison results: verdicts, gates, table cells, changes and
 * failure summaries. cells_of builds a row's cells from verdict_cell, median_with_spread and
 * percent_change_text, while regression_text words a single row as a phrase. Bounds are marked in
 * front of finished text, so the number formatting knows nothing of them.
 */
#include "report/words/words.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kestrova::report {
namespace {

// `absent` is the text for a side without values; if it is empty the cell shows "-".
std::string median_with_spread(const std::string& figure, const Spread& s, std::string_view absent) {
  if (s.n == 0) return absent.empty() ? "-" : std::string(absent);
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

// Collects the phases whose share of failed runs grew, then words them in one of two ways. Equal
// counts are said once: "a, b and c failed in 3 of 5 new runs". Otherwise each phase has its own:
// "a failed in 3 of 5 new runs, b in 2 of 5".
std::string failures_text(const Comparison& comparison) {
  std::vector<const CompareRow*> rows;
  // Cross-multiplying also copes with a side of no runs. One failure in 5 base runs against 2 in 6
  // new ones compares 2 * 5 = 10 with 1 * 6 = 6, so the phase is listed.
  for (const CompareRow& row : comparison.rows) {
    // The failure row's medians are the failed runs: compare the shares without dividing.
    if (row.figure == kFailedRow && row.next.median * static_cast<double>(row.base.n) >
                                        row.base.median * static_cast<double>(row.next.n)) {
      rows.push_back(&row);
    }
  }
  if (rows.empty()) return "";
  const auto counts = [](const CompareRow* row) { return fmt::format("{:.0f} of {}", row->next.median, row->next.n); };
  // The counts are compared as text, so 1 of 2 and 2 of 4 are not alike. A single row is, which
  // lets the last line word it.
  const bool alike = std::all_of(rows.begin(), rows.end(), [&](const CompareRow* row) { return counts(row) == counts(rows[0]); });
  std::string out = rows.front()->phase;
  for (size_t i = 1; i < rows.size(); ++i) {
    out += (i + 1 == rows.size() && alike ? " and " : ", ") + rows[i]->phase + (alike ? "" : " in " + counts(rows[i]));
    // Done once, when the second phase has been added: the first phase's counts go in right behind
    // its name, at the start of `out`.
    if (i == 1 && !alike) out.insert(rows.front()->phase.size(), " failed in " + counts(rows.front()) + " new runs");
  }
  return alike ? out + " failed in " + counts(rows.front()) + " new runs" : out;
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

std::string_view gate_text(Gate gate) {
  switch (gate) {
    case Gate::kThreshold: return "threshold";
    case Gate::kFloor: return "floor";
    case Gate::kNoise: return "noise";
    case Gate::kClockStep: return "clock step";
  }
  return "";
}

std::string verdict_cell(const CompareRow& row) {
  std::string out(verdict_text(row.verdict));
  if (row.verdict == Verdict::kNotJudged) return out + fmt::format(" ({})", row.not_judged);
  // Gates in held_by follow the verdict in brackets: kSame held by kFloor and kNoise reads "~
  // (floor, noise)".
  if (row.held_by.empty()) return out;
  std::vector<std::string_view> gates;
  for (Gate gate : row.held_by) gates.push_back(gate_text(gate));
  return out + fmt::format(" ({})", fmt::join(gates, ", "));
}

RowCells cells_of(const CompareRow& row) {
  RowCells cells{.p = row.p ? fmt::format("{:.3f}", *row.p) : "", .verdict = verdict_cell(row)};
  // For failures the median is a count of failed runs, so the cells read "failed/runs" and no
  // change is given.
  if (row.figure == kFailedRow) {
    cells.base = fmt::format("{:.0f}/{}", row.base.median, row.base.n);
    cells.next = fmt::format("{:.0f}/{}", row.next.median, row.next.n);
    return cells;
  }
  cells.base = median_with_spread(row.figure, row.base, row.base_absent);
  cells.next = median_with_spread(row.figure, row.next, row.next_absent);
  if (row.change_pct) cells.change = percent_change_text(*row.change_pct);
  return cells;
}

std::string percent_change_text(double pct) {
  // One decimal would show such a change as "+0.0 %" or "-0.0 %"; 0.02 becomes "+0.020 %" instead.
  // An exact zero still takes the short form.
  if (pct != 0 && std::abs(pct) < 0.05) return fmt::format("{:+.3f} %", pct);
  return fmt::format("{:+.1f} %", pct);
}

std::string change_text(const CompareRow& row) {
  const FigureInfo info = figure_info(row.figure);
  // Without a percentage the change is the plain difference of the medians, in the figure's unit
  // and decimals.
  return row.change_pct ? percent_change_text(*row.change_pct)
                        : fmt::format("{:+.{}f} {}", row.next.median - row.base.median, info.decimals, info.unit);
}

std::string regression_text(const CompareRow& row) {
  if (row.figure == kFailedRow) {
    return fmt::format("failed in {:.0f} of {} new runs, {:.0f} of {} base runs", row.next.median, row.next.n,
                       row.base.median, row.base.n);
  }
  return fmt::format("{} {}", figure_info(row.figure).title, change_text(row));
}

std::string side_median_text(const SideMedian& median, const std::string& value) {
  return median.at_most ? std::string(kAtMostMark) + value : value;
}

std::string bounded_change_text(const SideMedian& base, const SideMedian& next, const std::string& text) {
  switch (change_bound(base, next)) {
    case ChangeBound::kExact: return text;
    case ChangeBound::kAtLeast: return std::string(kAtLeastMark) + text;
    case ChangeBound::kAtMost: return std::string(kAtMostMark) + text;
    // When the bounds leave the direction open, the computed change is dropped altogether.
    case ChangeBound::kUnknown: return "unknown";
  }
  return text;
}

std::string instructions_change_text(double change) {
  // Two decimals of a million resolve steps of 10,000, so smaller changes go in thousands: 4,000
  // is "+4.0 k", not "+0.00 M".
  if (std::abs(change) >= 10'000) return fmt::format("{:+.2f} M", change / 1e6);
  return fmt::format("{:+.1f} k", change / 1e3);
}

std::string day_text(int64_t time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  // The day is in UTC, so it doesn't vary with the machine's time zone. gmtime_r returns null for
  // a time whose year doesn't fit, which gives "?".
  if (::gmtime_r(&t, &tm) == nullptr) return "?";
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

}  // namespace kestrova::report
