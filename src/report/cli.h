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

extern const std::string_view kReportUsage;

struct ReportArgs {
  std::vector<std::string> base;  // files or directories; empty: a summary
  std::vector<std::string> next;
  Rules rules;
  std::optional<std::string> bmf, gab, html;
  bool help = false;
};

// Parses the arguments after the program name; the error text otherwise.
[[nodiscard]] std::expected<ReportArgs, std::string> parse_report_args(std::span<const std::string_view> argv);

// What an invocation printed and its exit status: 0 no regression, 1 a
// regression, 2 bad input.
struct ReportOutcome {
  int status = 0;
  std::string out{};  // standard output
  std::string err{};  // standard error, whole lines
};

ReportOutcome run_report(const ReportArgs& args);

}  // namespace kestrova::report
