// Where a phase's instructions went: the functions whose self cost changed
// most between two sets of runs, matched by name (addresses differ between
// builds).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report/judge/where_it_went.h"
#include "report/read/results.h"

namespace kestrova::report {

struct FunctionChange {
  std::string name;
  SideMedian base{};  // median self cost over the base runs
  SideMedian next{};  // over the new runs
  double change = 0;  // next - base
  std::optional<double> share_pct{};  // change over the base median of the phase's count; none when that is 0
};

// How many functions "where it went" names.
inline constexpr size_t kFunctionsShown = 10;

// The `limit` functions of `phase` whose median self cost moved most (either
// way; see first_moved), largest change first, over the runs where the
// phase passed and listed its functions; a function missing from a run's
// list counts as entry_changes says.
std::vector<FunctionChange> function_changes(const std::vector<RunFile>& base, const std::vector<RunFile>& next,
                                             const std::string& phase, size_t limit = kFunctionsShown);

}  // namespace kestrova::report
