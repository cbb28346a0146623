// What one invocation of kestrova-report is asked to do, and what it gives
// back: shared by the command line and each kind of report it runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report/judge/compare.h"

namespace kestrova::report {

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

// What an invocation printed and its exit status: 0 no regression, 1 a
// regression, 2 bad input, 3 no verdict (too few runs a side, or too short
// a history).
struct ReportOutcome {
  int status = 0;
  std::string out{};  // standard output
  std::string err{};  // standard error, whole lines
};

}  // namespace kestrova::report
