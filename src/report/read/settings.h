// What each run was asked to do: runs compared with each other, or kept in
// one tracker series, must have been asked the same.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "report/read/results.h"

namespace kestrova::report {

// "episodes", "target", "queries", "budget_mb", "instructions" (on or off:
// whether the node ran under callgrind) and, for a run under massif,
// "heap" (on) with their values, where the run records them.
using Settings = std::map<std::string, std::string>;
Settings settings_of(const RunFile& run);

// The first setting in which the runs differ, as one line: "runs differ in
// episodes: 300 in base, 1200 in new", or "... 300 and 1200 in base" within
// one side; none when every run that records it was asked the same. `base`
// may be empty. How the node ran (without valgrind, with --instructions or
// with --heap) comes first and is named as the cause where detail documents
// say it, or where plain results files differ in their enrich targets for
// that reason.
std::optional<std::string> settings_difference(const std::vector<RunFile>& base, const std::vector<RunFile>& next);

// What a tracker series' name carries after the phase: "" at the default
// workload, else the settings that differ from it, "@n500" or "@n500-q50",
// and "-instructions" ("@instructions") or "-heap" ("@heap") for a run
// under valgrind.
std::string series_suffix(const RunFile& run);

}  // namespace kestrova::report
