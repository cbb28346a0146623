// kestrova-report's command line and what one invocation does.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/compare.h"

namespace kestrova::report {

// The help text, its limits formatted from the rules they describe.
std::string report_usage();

struct ReportArgs {
  std::vector<std::string> base;  // files or directories; empty: a summary
  std::vector<std::string> next;
  Rules rules;
  bool allow_mixed = false;  // compare runs made with different settings
  bool history = false;      // `next` are a history's commits: change points over them
  std::optional<std::string> bmf, gab, html, markdown;
  std::string run_url;  // the CI run that keeps the page and the runs; "" outside CI
  // This program's version: runs whose detail documents name another are
  // said to be from another kestrova; "" compares none.
  std::string reader_version;
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name; the error text otherwise.
[[nodiscard]] std::expected<ReportArgs, std::string> parse_report_args(std::span<const std::string_view> argv);

// What an invocation printed and its exit status: 0 no regression, 1 a
// regression, 2 bad input, 3 no verdict (too few runs a side, or too short
// a history).
struct ReportOutcome {
  int status = 0;
  std::string out{};  // standard output
  std::string err{};  // standard error, whole lines
};

ReportOutcome run_report(const ReportArgs& args);

}  // namespace kestrova::report
