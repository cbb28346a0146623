#include "report/cli.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "report/html.h"
#include "report/results.h"
#include "report/tables.h"
#include "report/trackers.h"

namespace kestrova::report {

const std::string_view kReportUsage =
    "kestrova-report \xe2\x80\x94 summaries, regression verdicts and reports from kestrova results files\n"
    "\n"
    "USAGE:\n"
    "    kestrova-report [OPTIONS] RESULTS...                  summary of one set of runs\n"
    "    kestrova-report [OPTIONS] --base BASE ... RESULTS...  verdicts of RESULTS against BASE\n"
    "\n"
    "RESULTS and BASE are kestrova results files or directories of them (*.json).\n"
    "Repeat --base for several base files.\n"
    "\n"
    "OPTIONS:\n"
    "    --base <path>          a base-set results file or directory\n"
    "    --alpha <p>            significance level of the Mann-Whitney U test  [default: 0.05]\n"
    "    --threshold <percent>  least change of the medians that can regress   [default: 5]\n"
    "    --bmf <path>           write the new set in Bencher Metric Format\n"
    "    --gab <path>           write the new set as github-action-benchmark JSON\n"
    "    --html <path>          write a self-contained HTML report\n"
    "    -h, --help             print this help\n"
    "\n"
    "A figure regresses when the test finds the sets different AND its median grew\n"
    "by more than the threshold and by at least 20 ms (durations, time to serving)\n"
    "or 2 MiB (memory). Counters that differ are reported as changed. A phase that\n"
    "failed in a new run but in no base run is a regression. At least 4 runs a side\n"
    "are needed for a verdict.\n"
    "\n"
    "EXIT STATUS:\n"
    "    0  no regression (or a summary)\n"
    "    1  a regression\n"
    "    2  bad input or usage\n";

namespace {

std::expected<double, std::string> parse_real(std::string_view option, std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(fmt::format("{} needs a number, not \"{}\"", option, text));
  }
  return value;
}

std::optional<std::string> write_file(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file << text;
  if (file) file.close();
  if (!file) return fmt::format("cannot write {}: {}", path, std::strerror(errno ? errno : EIO));
  return std::nullopt;
}

}  // namespace

std::expected<ReportArgs, std::string> parse_report_args(std::span<const std::string_view> argv) {
  ReportArgs args;
  bool options_done = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string_view word = argv[i];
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
      return args;
    }
    const bool takes_value = word == "--base" || word == "--alpha" || word == "--threshold" || word == "--bmf" ||
                             word == "--gab" || word == "--html";
    if (!takes_value) return std::unexpected(fmt::format("unknown option \"{}\" (see --help)", word));
    if (i + 1 >= argv.size()) return std::unexpected(fmt::format("{} needs a value", word));
    const std::string_view value = argv[++i];
    if (word == "--base") {
      args.base.emplace_back(value);
    } else if (word == "--alpha") {
      auto alpha = parse_real(word, value);
      if (!alpha) return std::unexpected(alpha.error());
      if (!(*alpha > 0 && *alpha < 1)) return std::unexpected("--alpha must lie between 0 and 1");
      args.rules.alpha = *alpha;
    } else if (word == "--threshold") {
      auto percent = parse_real(word, value);
      if (!percent) return std::unexpected(percent.error());
      if (!(*percent >= 0 && *percent < 1e6)) return std::unexpected("--threshold must be a percentage of 0 or more");
      args.rules.threshold = *percent / 100;
    } else if (word == "--bmf") {
      args.bmf = std::string(value);
    } else if (word == "--gab") {
      args.gab = std::string(value);
    } else {
      args.html = std::string(value);
    }
  }
  if (args.next.empty()) return std::unexpected("no results files given (see --help)");
  return args;
}

ReportOutcome run_report(const ReportArgs& args) {
  ReportOutcome outcome;
  auto fail = [&](const std::string& message) {
    outcome.err += "kestrova-report: " + message + "\n";
    outcome.status = 2;
    return outcome;
  };
  auto next = read_set(args.next);
  if (!next) return fail(next.error());
  std::vector<RunFile> base;
  if (!args.base.empty()) {
    auto read = read_set(args.base);
    if (!read) return fail(read.error());
    base = std::move(*read);
  }

  std::optional<Comparison> comparison;
  if (args.base.empty()) {
    outcome.out = summary_table(summarize(*next));
  } else {
    comparison = compare(base, *next, args.rules);
    outcome.out = comparison_table(*comparison);
    if (comparison->too_few_runs) outcome.out += "\ntoo few runs: 4 a side are needed\n";
    outcome.out += "\n";
    for (const std::string& regression : comparison->regressions) outcome.out += "REGRESSION: " + regression + "\n";
    outcome.out += comparison->regressions.empty()
                       ? "no regression\n"
                       : fmt::format("{} regression{}\n", comparison->regressions.size(),
                                     comparison->regressions.size() == 1 ? "" : "s");
    if (!comparison->regressions.empty()) outcome.status = 1;
  }

  const std::pair<const std::optional<std::string>*, std::string> files[] = {
      {&args.bmf, args.bmf ? bencher_metric_format(*next) : ""},
      {&args.gab, args.gab ? github_action_benchmark(*next) : ""},
      {&args.html, args.html ? html_report(base, *next, comparison ? &*comparison : nullptr, args.rules) : ""},
  };
  for (const auto& [path, text] : files) {
    if (!*path) continue;
    if (auto error = write_file(**path, text)) {
      outcome.err += "kestrova-report: " + *error + "\n";
      outcome.status = 2;
    }
  }
  return outcome;
}

}  // namespace kestrova::report
