/*
 * Builds the Markdown summary of a history in three parts: a head with the verdict and the
 * regressions, a table row per change point, and a tail on how to read them and where the report
 * is. The parts stay separate until the end, because fit_summary takes the rows as a list,
 * together with the size limit. Benchmark names, commit subjects and paths pass through
 * markdown_text before they enter a line.
 */
#include "report/render/markdown/history_markdown.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "report/render/markdown/markdown_text.h"
#include "report/render/markdown/summary_fit.h"
#include "report/words/history_text.h"
#include "report/words/words.h"
#include "util/quote.h"

namespace kestrova::report {
namespace {

std::string headline(const HistoryModel& model) {
  switch (history_verdict(model)) {
    case HistoryVerdict::kNoRegression: return "### kestrova history: no regression";
    case HistoryVerdict::kTooShort: return "### kestrova history: " + too_short_text(model);
    case HistoryVerdict::kRegression: break;
  }
  // Only a regression verdict gets here; the other cases have returned. Figures are counted, not
  // change points, so one regressed figure with three changes reads "1 regression".
  size_t count = 0;
  for (const FigureTrend& figure : model.figures) count += figure.regressed ? 1 : 0;
  return fmt::format("### kestrova history: {} regression{}", count, count == 1 ? "" : "s");
}

std::string commit_cell(const HistoryCommit& commit) {
  return fmt::format("{}{}", markdown_text(short_commit(commit.id)),
                     commit.subject.empty() ? "" : " " + markdown_text(commit.subject, 60));
}

}  // namespace

std::string history_markdown(const HistoryModel& model, const std::string& page, const std::vector<std::string>& paths,
                             const std::string& run_url, size_t limit) {
  std::vector<std::string> head{headline(model), ""};
  for (const FigureTrend& figure : model.figures) {
    if (figure.regressed) head.push_back("- **" + markdown_text(regression_line(model, figure), 200) + "**");
  }
  // The head starts with two entries, so more than two means there are bullets, and a blank line
  // has to end their list.
  if (head.size() > 2) head.push_back("");
  std::vector<std::string> rows;
  for (const FigureTrend& figure : model.figures) {
    // Changes are listed for each figure, regressed or not. `c.commit` indexes `model.commits` and
    // must be within it.
    for (const TrendChange& c : figure.changes) {
      const MediansText medians = medians_text(figure.info, c);
      rows.push_back(fmt::format("| {} | {} | {} | {} | {} | {:+.1f} % | {} |", markdown_text(benchmark_of(figure)),
                                 markdown_text(figure.figure), commit_cell(model.commits[c.commit]),
                                 markdown_text(medians.before), markdown_text(medians.after), c.change_pct, p_text(c.p)));
    }
  }
  if (rows.empty()) {
    head.push_back("No change points.");
  } else {
    head.push_back("| benchmark | figure | since | before | after | change | p |");
    head.push_back("|---|---|---|--:|--:|--:|--:|");
  }
  // The empty first line ends the table; without it Markdown would take the next line for another
  // row.
  std::vector<std::string> tail{"", "**Read**", ""};
  // front() and back() need at least one commit.
  if (!model.commits.empty()) {
    tail.push_back(fmt::format("- {} commits, {} ({}) to {} ({}); {} judged figures", model.commits.size(),
                               markdown_text(short_commit(model.commits.front().id)),
                               day_text(model.commits.front().time),
                               markdown_text(short_commit(model.commits.back().id)),
                               day_text(model.commits.back().time), model.figures.size()));
  }
  tail.push_back(
      fmt::format("- change points: narrowest over threshold, outliers held, each split's means "
                  "compared, p < {:g} over the splits and scales tried, "
                  "segments of at least {} commits",
                  model.test.alpha, model.test.min_segment));
  // Without this blank line the closing sentence would be read as part of the last bullet.
  tail.push_back("");
  std::vector<std::string> sources;
  for (const std::string& path : paths) sources.push_back(markdown_text(path, 200));
  // A linkable run URL takes precedence, and then neither the page nor the source paths are
  // mentioned.
  if (linkable_url(run_url)) {
    tail.push_back(fmt::format("The report page is in the artifacts of [this workflow run]({}).", run_url));
  } else {
    tail.push_back(
        fmt::format("{}; the history was read from {}.",
                    page.empty() ? "No report page was written" : "The report page is " + markdown_text(page, 200),
                    fmt::join(sources, ", ")));
  }

  std::string head_text, tail_text;
  for (const std::string& line : head) head_text += line + "\n";
  for (const std::string& line : tail) tail_text += line + "\n";
  // Head and tail lines already end in a newline here, while the rows are passed without one.
  return fit_summary(head_text, rows, tail_text, "change point", limit);
}

}  // namespace kestrova::report
