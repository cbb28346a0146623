/*
 * Builds the Markdown summary of a report model as three pieces: a headline, a body of regressions
 * and table rows, and a tail saying what was compared and where the runs are. The helpers return
 * vectors of whole lines, which markdown_summary joins in order and hands to fit_summary, so a
 * size cut falls between body lines and spares the tail. Strings from the model are mostly put
 * through markdown_text as they are placed in a line, while the markup around them is written
 * directly.
 */
#include "report/render/markdown/markdown.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "report/render/markdown/markdown_heap.h"
#include "report/render/markdown/markdown_paths.h"
#include "report/render/markdown/markdown_text.h"
#include "report/words/words.h"
#include "util/quote.h"

namespace kestrova::report {
namespace {

// "c0ffee0, 1234abc and 3 more", each escaped.
std::string list_of(const std::vector<std::string>& values, size_t max_chars = 40) {
  // Up to three values are listed in full and the rest are only counted, so five commits read "a,
  // b, c and 2 more". An empty list gives "none", which keeps the sentence around it complete.
  constexpr size_t kShown = 3;
  std::string out;
  for (size_t i = 0; i < values.size() && i < kShown; ++i) {
    out += (i == 0 ? "" : ", ") + markdown_text(values[i], max_chars);
  }
  if (values.size() > kShown) out += fmt::format(" and {} more", values.size() - kShown);
  return out.empty() ? "none" : out;
}

// Each id as `cut` shortens it: a commit, a node's hash.
std::vector<std::string> shortened(const std::vector<std::string>& ids, std::string_view (*cut)(std::string_view)) {
  std::vector<std::string> out;
  // The cut returns a view, and emplace_back builds an owning string from it, so the result does
  // not depend on the lifetime of ids.
  for (const std::string& id : ids) out.emplace_back(cut(id));
  return out;
}

std::string headline(const ReportModel& model) {
  if (!model.comparison) {
    // Without a comparison only the first side's runs are counted, and a model with no sides reads
    // as 0 runs.
    const size_t runs = model.sides.empty() ? 0 : model.sides.front().runs;
    return fmt::format("### kestrova: a summary of {} run{}, nothing to compare with", runs, runs == 1 ? "" : "s");
  }
  const Comparison& comparison = *model.comparison;
  std::string failures = failures_text(comparison);
  // Passing the text's own size as the limit switches off markdown_text's default cut at 80 bytes,
  // so a long list of failures stays whole in the headline.
  if (!failures.empty()) failures = markdown_text(failures, failures.size()) + "; ";
  // This must come before the count: with no verdict a count of 0 would read as "no regression", a
  // judgement nobody made.
  if (comparison.no_verdict) return "### kestrova: " + failures + no_verdict_text(comparison);
  const size_t count = regression_count(model);
  if (count == 0) return "### kestrova: " + failures + "no regression";
  return fmt::format("### kestrova: {}{} regression{}", failures, count, count == 1 ? "" : "s");
}

// "- **ingest**: exact peak +223.9 %, duration +19.6 %", a line per phase,
// with where a regressed heap went and the top call path of a regressed
// instruction count under it.
std::vector<std::string> regressions_by_phase(const ReportModel& model) {
  std::vector<std::string> lines;
  for (const PhaseRegressions& phase : model.regressions) {
    std::vector<std::string> changes;
    for (const Regression& regression : phase.regressions) {
      // The wider limit of 200 bytes leaves room for a whole change, where the default of 80 could
      // cut its wording short.
      changes.push_back(markdown_text(regression_text(regression.row), 200));
    }
    lines.push_back(fmt::format("- **{}**: {}", markdown_text(phase.phase), fmt::join(changes, ", ")));
    // The items start with two spaces, which nests them under the bullet just added, so they have
    // to follow it directly and before the next phase's bullet.
    for (std::string& item : heap_site_items(phase)) lines.push_back(std::move(item));
    for (std::string& item : call_path_items(phase)) lines.push_back(std::move(item));
  }
  return lines;
}

// The judged figures that moved beyond every gate, and those the test found
// that a gate held (named in the verdict), one table row each.
std::vector<std::string> changed_table(const Comparison& comparison) {
  std::vector<std::string> rows;
  for (const CompareRow& row : comparison.rows) {
    const bool moved = row.verdict == Verdict::kRegressed || row.verdict == Verdict::kImproved;
    // A row that did not move is still listed when held_by names a gate, so the reader sees what
    // the test found; the remaining rows are dropped.
    if (!moved && row.held_by.empty()) continue;
    const RowCells cells = cells_of(row);
    // The bold marks are written as a literal because markdown_text would escape the asterisks and
    // show them as text.
    const std::string verdict = row.verdict == Verdict::kRegressed ? "**regressed**" : markdown_text(cells.verdict);
    rows.push_back(fmt::format("| {} | {} | {} | {} | {} | {} | {} |", markdown_text(row.phase),
                               markdown_text(figure_with_unit(row.figure)), markdown_text(cells.base),
                               markdown_text(cells.next), markdown_text(cells.change), markdown_text(cells.p), verdict));
  }
  if (rows.empty()) return {"No judged figure moved beyond its threshold, floor and noise."};
  // The header goes in last, so the emptiness test above looks at data rows alone and a header
  // never stands over an empty table.
  rows.insert(rows.begin(), {"| phase | figure | base | new | change | p | verdict |", "|---|---|--:|--:|--:|--:|---|"});
  return rows;
}

// With no verdict, the figures that moved most, each marked not judged.
std::vector<std::string> not_judged_table(const Comparison& comparison) {
  const std::vector<const CompareRow*> largest = largest_changes(comparison);
  if (largest.empty()) return {"No measured figure moved."};
  // The empty string becomes a blank line that separates the sentence from the table below it.
  std::vector<std::string> rows{
      fmt::format("The largest changes, not judged: a verdict needs {} runs a side.", kMinRuns), "",
      "| phase | figure | base | new | change | verdict |", "|---|---|--:|--:|--:|---|"};
  for (const CompareRow* row : largest) {
    const RowCells cells = cells_of(*row);
    rows.push_back(fmt::format("| {} | {} | {} | {} | {} | not judged |", markdown_text(row->phase),
                               markdown_text(figure_with_unit(row->figure)), markdown_text(cells.base),
                               markdown_text(cells.next), markdown_text(cells.change)));
  }
  return rows;
}

// Gives each setting's name followed by its distinct values, such as "name 1, 2", so a side whose
// runs used different values shows that. More than three values are shortened by list_of.
std::string settings_of(const Side& side) {
  std::vector<std::string> parts;
  for (const auto& [name, values] : side.settings) {
    const std::vector<std::string> listed(values.begin(), values.end());
    parts.push_back(markdown_text(name) + " " + list_of(listed));
  }
  return parts.empty() ? "not recorded" : fmt::format("{}", fmt::join(parts, ", "));
}

// What was compared: per side its runs, commits and node; the settings once
// when the sides share them.
std::vector<std::string> compared(const ReportModel& model) {
  std::vector<std::string> lines{"**Compared**", ""};
  // With no sides all_of is true without calling the lambda, so front() is not reached here; the
  // settings line further down tests for empty itself before it uses front().
  const bool same_settings =
      std::all_of(model.sides.begin(), model.sides.end(), [&](const Side& s) { return s.settings == model.sides.front().settings; });
  for (const Side& side : model.sides) {
    std::string line = fmt::format("- {}: {} run{} of {}", markdown_text(side.name), side.runs, side.runs == 1 ? "" : "s",
                                   list_of(shortened(side.commits, short_commit)));
    if (!side.record.node_sha256s.empty()) {
      line += ", node SHA-256 " + list_of(shortened(side.record.node_sha256s, short_hash));
    }
    // When one side differs, each side's line carries its own settings, and the shared line after
    // the loop is left out.
    if (!same_settings) line += "; settings: " + settings_of(side);
    lines.push_back(std::move(line));
  }
  if (same_settings && !model.sides.empty()) lines.push_back("- settings: " + settings_of(model.sides.front()));
  return lines;
}

std::string where_line(const Whereabouts& where) {
  // The URL goes into the link unescaped, so it has to pass linkable_url first. An empty URL, or
  // one with other characters, falls through to the plain paths below.
  if (linkable_url(where.run_url)) {
    return fmt::format("The report page and every run are in the artifacts of [this workflow run]({}).", where.run_url);
  }
  std::string line = where.page.empty() ? "No report page was written" : "The report page is " + markdown_text(where.page, 200);
  line += fmt::format("; the runs were read from {}", list_of(where.next, 200));
  // The "(new)" label is added only when there are base paths to tell apart from the new ones.
  if (!where.base.empty()) line += fmt::format(" (new) and {} (base)", list_of(where.base, 200));
  return line + ".";
}

}  // namespace


// Without a comparison the body stays empty and the summary is just the headline and the tail.
// With one, regressions come before the table, so the table's rows are the first to go when the
// limit is reached, since fit_summary keeps lines from the front.
std::string markdown_summary(const ReportModel& model, const Whereabouts& where, size_t limit) {
  std::vector<std::string> body;
  if (model.comparison) {
    const Comparison& comparison = *model.comparison;
    for (std::string& line : regressions_by_phase(model)) body.push_back(std::move(line));
    if (comparison.too_few_runs) {
      body.push_back("");  // else a list's last item would take it in
      body.push_back(fmt::format("Some figures had too few passing runs to be judged: {} a side are needed.", kMinRuns));
    }
    if (comparison.no_verdict) {
      for (std::string& line : not_judged_table(comparison)) body.push_back(std::move(line));
    } else {
      // The blank line ends the list of regressions, so the table starts a block of its own.
      body.push_back("");
      for (std::string& line : changed_table(comparison)) body.push_back(std::move(line));
    }
  }
  // The leading blank line ends a table in the body, which would otherwise take the "**Compared**"
  // line as one more row.
  std::vector<std::string> tail{""};
  for (std::string& line : compared(model)) tail.push_back(std::move(line));
  tail.push_back("");
  tail.push_back(where_line(where));

  // The tail is joined into one string because fit_summary sets its full size aside before it adds
  // a single body line.
  std::string tail_text;
  for (const std::string& line : tail) tail_text += line + "\n";
  return fit_summary(headline(model) + "\n\n", body, tail_text, "line", limit);
}

}  // namespace kestrova::report
