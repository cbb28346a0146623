/*
 * Carries one history report from reading the commits to the exit status. The commits become a
 * model, the model gives the printed text and the status, and the page and the Markdown are
 * rendered from that same model before either is written.
 */
#include "report/history_report.h"

#include "report/model/history_model.h"
#include "report/read/history_input.h"
#include "report/render/html/history_html.h"
#include "report/render/markdown/history_markdown.h"
#include "report/words/history_text.h"
#include "util/os_error.h"
#include "util/writable.h"

namespace kestrova::report {
namespace {

int status_of(HistoryVerdict verdict) {
  switch (verdict) {
    case HistoryVerdict::kNoRegression: return 0;
    case HistoryVerdict::kRegression: return 1;
    case HistoryVerdict::kTooShort: return 3;
  }
  // Reached only by a value outside the enumerators, which then counts as no verdict and not as a
  // pass.
  return 3;
}

}  // namespace

ReportOutcome run_history_report(const ReportArgs& args) {
  ReportOutcome outcome;
  auto commits = read_history(args.next);
  // The early returns build a fresh outcome, so bad input leaves the output text empty.
  if (!commits) return {.status = 2, .err = "kestrova-report: " + commits.error() + "\n"};
  if (commits->empty()) return {.status = 2, .err = "kestrova-report: the history holds no commits\n"};
  const HistoryModel model = build_history_model(*commits, kHistoryTest, args.rules.threshold);
  if (model.figures.empty()) {
    return {.status = 2, .err = "kestrova-report: the history holds no figure kestrova judges\n"};
  }
  outcome.out = history_text(model);
  outcome.status = status_of(history_verdict(model));
  const std::pair<const std::optional<std::string>*, std::string> files[] = {
      {&args.html, args.html ? history_html(model) : ""},
      {&args.markdown, args.markdown ? history_markdown(model, args.html.value_or(""), args.next, args.run_url) : ""},
  };
  for (const auto& [path, text] : files) {
    if (!*path) continue;
    // A failed write replaces the verdict's status with 2, even a regression's 1, but the loop
    // goes on: the other file is still tried, and the messages add up.
    if (auto error = write_whole_file(**path, text)) {
      outcome.err += "kestrova-report: " + file_error("cannot write", **path, *error) + "\n";
      outcome.status = 2;
    }
  }
  return outcome;
}

}  // namespace kestrova::report
