/*
 * Turns the arguments into one report run: parse_report_args checks the words and fills a
 * ReportArgs, and run_report acts on it. run_report first tests that the requested outputs can be
 * written, then either passes the run to the history report or reads the sets, builds one model
 * and renders the text and each requested file from it. Texts for the terminal and the exit status
 * travel back in the ReportOutcome; nothing is printed here. The help text takes its limits and
 * exit statuses from the same constants and tables the code uses.
 */
#include "report/cli.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "report/history_report.h"
#include "report/model/model.h"
#include "report/read/results.h"
#include "report/read/settings.h"
#include "report/render/html/html.h"
#include "report/render/markdown/markdown.h"
#include "report/render/text.h"
#include "report/render/trackers.h"
#include "report/words/verdict_rule.h"
#include "util/os_error.h"
#include "util/quote.h"
#include "util/writable.h"

namespace kestrova::report {

namespace {

// Exit statuses.
constexpr int kNoRegression = 0, kRegression = 1, kBadInput = 2, kNoVerdict = 3;

// Worded as kestrova's own option errors are.
std::expected<double, std::string> parse_real(std::string_view text) {
  // from_chars takes no leading space or plus sign and ignores the locale. It stops at the first
  // character that does not fit, so "5%" is refused by the test of `end`, while empty or
  // out-of-range text is refused by `ec`. It does accept "nan" and "inf", which callers must rule
  // out by their range checks.
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::unexpected("not a number: " + quote_text(text));
  return value;
}

// Returns the worded error, or nullopt once the file is written.
std::optional<std::string> write_file(const std::string& path, const std::string& text) {
  if (auto error = write_whole_file(path, text)) return file_error("cannot write", path, *error);
  return std::nullopt;
}

// The exit status of a comparison.
int verdict_status(const ReportModel& model) {
  // Needs a model with a comparison. This test comes first because compare() records no regression
  // when a side has too few runs, so the count alone would report "no regression". Single figures
  // with too few values do not lead here; they leave the status to the count.
  if (model.comparison->no_verdict) return kNoVerdict;
  return regression_count(model) == 0 ? kNoRegression : kRegression;
}

// One line when runs were recorded by another kestrova than this report's
// own version, which may measure or name its figures differently; else "".
std::string other_versions_line(const ReportModel& model, const std::string& reader_version) {
  // Without a version of its own the report has nothing to compare with, so it stays silent.
  if (reader_version.empty()) return "";
  std::vector<std::string> others;
  for (const Side& side : model.sides) {
    for (const std::string& version : side.record.versions) {
      // Each foreign version is named once, in the order first met: runs by 1.2, 1.3 and 1.2 read
      // by a 1.3 report give just "1.2".
      if (version != reader_version && std::find(others.begin(), others.end(), version) == others.end()) {
        others.push_back(version);
      }
    }
  }
  if (others.empty()) return "";
  return fmt::format("note: runs made by kestrova {}, not by this kestrova-report's version {}\n",
                     fmt::join(others, ", "), reader_version);
}

// The verdict rule as the help's lines.
std::string verdict_rule_text() {
  std::string out;
  for (const std::string& line : verdict_rule_lines()) out += line + "\n";
  return out;
}

// "    peak RSS          2 MiB\n" for every judged figure.
std::string floors_table() {
  std::string out;
  for (const FigureInfo& f : measured_figures()) {
    // Titles are padded to 16 characters to line up the floors; a longer title is not cut but
    // pushes its own floor to the right.
    out += fmt::format("    {:<16}  {}{}\n", f.title, floor_text(f), f.detail_only ? "  (detail documents)" : "");
  }
  return out;
}

}  // namespace

std::string report_usage() {
  // The placeholders are filled strictly in order: verdict rule, alpha and segment length of the
  // history test, floors table, then the four statuses. A new placeholder needs its argument at
  // the same position, and a literal brace in the text must be doubled.
  return fmt::format(
      "kestrova-report \xe2\x80\x94 summaries, regression verdicts and reports from kestrova results files\n"
      "\n"
      "USAGE:\n"
      "    kestrova-report [OPTIONS] RESULTS...                  summary of one set of runs\n"
      "    kestrova-report [OPTIONS] --base BASE ... RESULTS...  verdicts of RESULTS against BASE\n"
      "    kestrova-report [OPTIONS] --history HISTORY...        change points over the commits of HISTORY\n"
      "\n"
      "RESULTS and BASE are kestrova results files or directories of them (*.json).\n"
      "Repeat --base for several base files. A file named twice counts once.\n"
      "HISTORY is github-action-benchmark's data.js (as --gab fills it) or folders\n"
      "of kestrova runs, one per commit, ordered by the time their records give.\n"
      "\n"
      "OPTIONS:\n"
      "    --base <path>          a base-set results file or directory\n"
      "    --alpha <p>            significance level of the tests                [default: 0.05]\n"
      "    --threshold <percent>  least change of the medians that can regress   [default: 5]\n"
      "    --allow-mixed          compare runs made with different settings\n"
      "    --history              find change points over the commits of HISTORY\n"
      "    --bmf <path>           write the new set in Bencher Metric Format\n"
      "    --gab <path>           write the new set as github-action-benchmark JSON\n"
      "    --html <path>          write a self-contained HTML report\n"
      "    --markdown <path>      write the verdict as Markdown for a pull request\n"
      "    --version              print the version\n"
      "    -h, --help             print this help\n"
      "\n"
      "{}"
      "With --history, each judged figure's commit medians are cut at change\n"
      "points (the narrowest interval of any scale whose split of the values,\n"
      "outliers held, has p < {:g} times the splits and scales tried; segments of\n"
      "at least {} commits that their own values carry) that can move it by its\n"
      "threshold and floor; a newest segment worse than the one before regresses.\n"
      "\n"
      "FLOORS:\n"
      "{}"
      "\n"
      "EXIT STATUS:\n"
      "    {}  no regression (or a summary)\n"
      "    {}  a regression\n"
      "    {}  bad input or usage\n"
      "    {}  no verdict: too few runs a side, or too short a history\n",
      verdict_rule_text(), kHistoryTest.alpha, kHistoryTest.min_segment, floors_table(), kNoRegression, kRegression,
      kBadInput, kNoVerdict);
}

// Reads the words from left to right and stops at the first error. Options and paths may be mixed;
// a repeated --base adds a path, while for the other options with a value the last one wins.
std::expected<ReportArgs, std::string> parse_report_args(std::span<const std::string_view> argv) {
  ReportArgs args;
  bool options_done = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string_view word = argv[i];
    // A lone "-" counts as a path, and so does everything after "--", which lets a path start with
    // a dash.
    if (options_done || !word.starts_with("-") || word == "-") {
      args.next.emplace_back(word);
      continue;
    }
    if (word == "--") {
      options_done = true;
      continue;
    }
    if (word == "-h" || word == "--help") {
      args.help = true;
      // Returning at once skips the checks below, so help works without any results files. An
      // error in an earlier word still wins, and later words are not looked at. --version does the
      // same.
      return args;
    }
    if (word == "--version") {
      args.version = true;
      return args;
    }
    if (word == "--allow-mixed") {
      args.allow_mixed = true;
      continue;
    }
    if (word == "--history") {
      args.history = true;
      continue;
    }
    // An option with a value must be listed here and also have its own branch below: the last
    // branch takes whatever is left as --markdown.
    const bool takes_value = word == "--base" || word == "--alpha" || word == "--threshold" || word == "--bmf" ||
                             word == "--gab" || word == "--html" || word == "--markdown";
    if (!takes_value) return std::unexpected(fmt::format("unknown argument {} (see --help)", quote_text(word)));
    if (i + 1 >= argv.size()) return std::unexpected(fmt::format("{} requires a value", word));
    // The next word is the value whatever it looks like, even if it starts with a dash. Advancing
    // `i` keeps the loop from reading it again as an argument.
    const std::string_view value = argv[++i];
    if (word == "--base") {
      args.base.emplace_back(value);
    } else if (word == "--alpha") {
      auto alpha = parse_real(value);
      if (!alpha) return std::unexpected(alpha.error());
      // Written as a negated range so that NaN, for which every comparison is false, is refused
      // too. Both ends are excluded.
      if (!(*alpha > 0 && *alpha < 1)) return std::unexpected("--alpha must lie between 0 and 1");
      args.rules.alpha = *alpha;
    } else if (word == "--threshold") {
      auto percent = parse_real(value);
      if (!percent) return std::unexpected(percent.error());
      if (!(*percent >= 0 && *percent < 1e6)) return std::unexpected("--threshold must be a percentage of 0 or more");
      // Given in percent but kept as a fraction: 5 becomes 0.05, which judge() multiplies with the
      // base median.
      args.rules.threshold = *percent / 100;
    } else if (word == "--bmf") {
      args.bmf = std::string(value);
    } else if (word == "--gab") {
      args.gab = std::string(value);
    } else if (word == "--html") {
      args.html = std::string(value);
    } else {
      args.markdown = std::string(value);
    }
  }
  // Checked after the loop because --history may come before or after the options it excludes.
  if (args.history && (!args.base.empty() || args.allow_mixed || args.bmf || args.gab)) {
    return std::unexpected("--history takes no --base, --allow-mixed, --bmf or --gab");
  }
  if (args.next.empty()) {
    return std::unexpected(args.history ? "no history given (see --help)" : "no results files given (see --help)");
  }
  return args;
}

ReportOutcome run_report(const ReportArgs& args) {
  ReportOutcome outcome;
  // Adds the message to the outcome, sets the status and returns a copy, so that a caller can
  // leave with one statement.
  auto fail = [&](const std::string& message) {
    outcome.err += "kestrova-report: " + message + "\n";
    outcome.status = kBadInput;
    return outcome;
  };
  // Every output is checked before any input is read, so a verdict is never
  // printed only to be lost for want of a place to write its report.
  for (const auto* path : {&args.bmf, &args.gab, &args.html, &args.markdown}) {
    if (!*path) continue;
    if (auto reason = why_not_writable(**path)) return fail(file_error("cannot write", **path, *reason));
  }
  // Branches off after the check of the outputs, so --html and --markdown are covered for a
  // history as well.
  if (args.history) return run_history_report(args);
  auto sets = read_sets(args.base, args.next);
  if (!sets) return fail(sets.error());
  const std::vector<RunFile>& base = sets->base;
  const std::vector<RunFile>& next = sets->next;
  if (!args.allow_mixed) {
    // Runs made with different settings would show the change of settings as a change of the
    // figures, so this stops before any model is built.
    if (auto difference = settings_difference(base, next)) return fail(*difference + " (--allow-mixed compares them)");
  }

  const ReportModel model = build_model(base, next, args.rules);
  const std::string versions_line = other_versions_line(model, args.reader_version);
  if (model.comparison) {
    outcome.out = comparison_table(*model.comparison) + versions_line + verdict_lines(model);
    outcome.status = verdict_status(model);
  } else {
    // With no base set there is nothing to judge, and the status keeps its initial value.
    outcome.out = summary_table(model.summary) + versions_line;
  }

  // All requested texts are rendered here, before the first file is written. An output that was
  // not asked for gets an empty text as a filler; the loop goes by the path, not by the text.
  const std::pair<const std::optional<std::string>*, std::string> files[] = {
      {&args.bmf, args.bmf ? bencher_metric_format(model) : ""},
      {&args.gab, args.gab ? github_action_benchmark(model) : ""},
      {&args.html, args.html ? html_report(model) : ""},
      {&args.markdown, args.markdown ? markdown_summary(model, {.page = args.html.value_or(""), .base = args.base,
                                                                .next = args.next, .run_url = args.run_url})
                                     : ""},
  };
  for (const auto& [path, text] : files) {
    if (!*path) continue;
    // A failed write does not end the loop, so the other files are still tried. Its status
    // replaces that of the verdict, even a regression, while the table and verdict stay in `out`.
    if (auto error = write_file(**path, text)) {
      outcome.err += "kestrova-report: " + *error + "\n";
      outcome.status = kBadInput;
    }
  }
  return outcome;
}

}  // namespace kestrova::report
