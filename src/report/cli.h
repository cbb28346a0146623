// kestrova-report's command line and what one invocation does.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "report/invocation.h"

namespace kestrova::report {

// The help text, its limits formatted from the rules they describe.
std::string report_usage();

// Parses the arguments after the program name; the error text otherwise.
[[nodiscard]] std::expected<ReportArgs, std::string> parse_report_args(std::span<const std::string_view> argv);

ReportOutcome run_report(const ReportArgs& args);

}  // namespace kestrova::report
