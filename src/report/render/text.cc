/*
 * Renders the report as plain text for a terminal, in columns of fixed width. The two table
 * functions stand alone, while verdict_lines assembles the text below a comparison from the other
 * functions: either the largest changes with the reason for no verdict, or a line per regression
 * with its heap sites and call paths, then a count. Each function returns text that already ends
 * its lines, or an empty string when it has nothing to say, so the pieces can be appended without
 * tests. The exception is function_changes_text, which gives a fragment for the middle of a line.
 */
#include "report/render/text.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "report/words/call_path_text.h"
#include "report/words/heap_text.h"
#include "report/words/words.h"
#include "util/utf8.h"

namespace kestrova::report {
namespace {

// The frames a heap regression's line shows, and the characters of each name.
constexpr size_t kHeapFrames = 3;
// Names on a heap line are cut to this width; the path comes last on its line, so its length does
// not disturb the columns before it.
constexpr size_t kHeapNameWidth = 60;

// The name without its parameters, at most `max_chars` characters: a longer
// one keeps its end, where nested names differ ("…CallbackCallTag::Run").
std::string name_in_column(std::string_view name, size_t max_chars) {
  // The limit applies to the short name, so a long parameter list alone does not cause a cut.
  const std::string out = short_function_name(name);
  const size_t chars = character_count(out);
  if (chars <= max_chars) return out;
  // One character is given up for the ellipsis: a 10-character name with a limit of 6 keeps its
  // last 5. The test for 0 stops the unsigned subtraction from wrapping.
  const size_t kept = max_chars == 0 ? 0 : max_chars - 1;
  // The byte size of the dropped leading characters is the offset to cut at, so a multi-byte
  // character is not split.
  return "\u2026" + out.substr(first_characters(out, chars - kept).size());
}

// "ingest duration_s +19.6 % (p 0.008)", with where an instruction count's
// instructions went; "search failed in 5 of 5 new runs, 0 of 5 base runs".
std::string regression_line(const Regression& regression) {
  const CompareRow& row = regression.row;
  // Failure rows return here, before *row.p is read below; the other regressions must carry a p.
  if (row.figure == kFailedRow) return row.phase + " " + regression_text(row);
  std::string line = fmt::format("{} {} {} (p {:.3f})", row.phase, row.figure, change_text(row), *row.p);
  if (!regression.functions.empty()) line += ": " + function_changes_text(regression.functions);
  return line;
}

}  // namespace

std::string summary_table(const std::vector<SummaryRow>& rows) {
  // The widths here and in the row format below have to match, or the headings drift away from
  // their columns.
  std::string out = fmt::format("{:<8}  {:<24}  {:>10}  {:>10}  {:>10}  {:>4}  {:>6}\n", "phase", "figure", "median",
                                "min", "max", "runs", "failed");
  for (const SummaryRow& row : rows) {
    // With no values the three spread cells show "-" rather than a figure that was never measured;
    // the run and failure counts are still printed.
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
  // Rows are printed whether or not they moved, unlike the Markdown table, which keeps only those
  // that moved or were held by a gate.
  for (const CompareRow& row : comparison.rows) {
    const RowCells cells = cells_of(row);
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
    // There is no p column, and the fixed words "not judged" stand where the verdict would be, so
    // a large change cannot pass for a finding.
    out += fmt::format("  {:<8}  {:<24}  {:>16}  {:>16}  {:>9}  not judged\n", row->phase, figure_with_unit(row->figure),
                       cells.base, cells.next, cells.change);
  }
  return out;
}

std::string function_changes_text(const std::vector<FunctionChange>& changes, size_t name_width) {
  std::string out;
  for (const FunctionChange& change : changes) {
    if (!out.empty()) out += ", ";
    // Both medians are passed along with the formatted change so that a bound on either side can
    // show in its wording; the percentage note below is treated the same way.
    out += bounded_change_text(change.base, change.next, instructions_change_text(change.change)) + " " +
           fit(change.name, name_width);
    std::vector<std::string> notes;
    if (change.share_pct) {
      notes.push_back(bounded_change_text(change.base, change.next, fmt::format("{:+.1f} %", *change.share_pct)));
    }
    for (auto [side, median] : {std::pair{"base", change.base}, std::pair{"new", change.next}}) {
      // A median marked at_most adds a note naming its side, so a change can carry up to three
      // notes, joined by "; " in one pair of parentheses.
      if (median.at_most) notes.push_back(fmt::format("{} {} M, not in every list", side, side_median_text(median, millions_text(median.value))));
    }
    if (!notes.empty()) out += fmt::format(" ({})", fmt::join(notes, "; "));
  }
  return out;
}

std::string call_paths_text(const std::vector<CallPath>& paths, size_t name_width) {
  std::string out;
  for (const CallPath& path : paths) {
    out += fmt::format("  call path to {}:\n", path.target);
    for (size_t i = 0; i < path.steps.size(); ++i) {
      const PathStep& step = path.steps[i];
      // Steps after the entry point start with "> ", so the column is name_width + 2 wide: at the
      // default 70, a 20-character name takes 22 columns and gets 50 spaces. The std::min below
      // keeps that subtraction from wrapping.
      std::string name = (i == 0 ? "" : "> ") + name_in_column(step.name, name_width);
      // Padded by characters, not bytes: a cut name ends in a 3-byte ellipsis.
      name.append(name_width + 2 - std::min(character_count(name), name_width + 2), ' ');
      out += fmt::format("    {}{:>9} M \u2192 {:>9} M  {:>10}\n", name, side_cost_text(step.cost.base, step.cost.base_bound),
                         side_cost_text(step.cost.next, step.cost.next_bound), cost_change_text(step.cost));
    }
  }
  return out;
}

std::string heap_regression_lines(const Regression& regression) {
  if (regression.sites.empty()) return "";
  // The heading takes its measure from the first site and speaks for the whole list, which is why
  // the empty case has to return first.
  std::string out = fmt::format("  where it went: {}, base \u2192 new, by site \u2190 callers\n",
                                site_measure_text(regression.sites.front().measure));
  for (const SiteChange& site : regression.sites) {
    out += fmt::format("    {:>11}  {} \u2192 {}  {}\n", site_change_text(site), site_amount_text(site, site.base),
                       site_amount_text(site, site.next), call_path_text(site.functions, kHeapFrames, kHeapNameWidth));
  }
  return out;
}

// The model must hold a comparison, since it is dereferenced without a test. The text opens with a
// blank line to set it off from the table.
std::string verdict_lines(const ReportModel& model) {
  const Comparison& comparison = *model.comparison;
  std::string out = "\n";
  if (const std::string failures = failures_text(comparison); !failures.empty()) out += failures + "\n";
  // Returning here skips the regression lines and the count, so "no regression" is not printed
  // when nothing could be judged.
  if (comparison.no_verdict) return out + largest_changes_lines(comparison) + no_verdict_text(comparison) + "\n";
  if (comparison.too_few_runs) {
    out += fmt::format("too few passing runs for some figures: {} a side are needed\n\n", kMinRuns);
  }
  // The failures first, then the figures.
  for (const bool failures : {true, false}) {
    for (const PhaseRegressions& phase : model.regressions) {
      for (const Regression& regression : phase.regressions) {
        // Each regression matches exactly one of the two passes, so none is printed twice, and the
        // order of phases holds within each pass.
        if ((regression.row.figure == kFailedRow) != failures) continue;
        // The heap and call path parts are empty for a regression without sites or paths, so they
        // are appended unconditionally.
        out += "REGRESSION: " + regression_line(regression) + "\n" + heap_regression_lines(regression) +
               call_paths_text(regression.paths);
      }
    }
  }
  const size_t count = regression_count(model);
  return out + (count == 0 ? "no regression\n" : fmt::format("{} regression{}\n", count, count == 1 ? "" : "s"));
}

}  // namespace kestrova::report
