/*
 * Ranks the functions of a phase by how far their instruction cost moved between two sets of runs.
 * Each run's list is reduced to a RunList keyed by name, entry_changes pairs the medians of the
 * two sides, and first_moved cuts the result to the limit before shares are worked out.
 */
#include "report/judge/function_costs.h"

#include "format/keys.h"
#include "report/judge/run_set.h"
#include "report/stats/stats.h"

namespace kestrova::report {
namespace {


// The lists of `phase` of the runs where it passed.
std::vector<RunList> lists_of(const std::vector<RunFile>& runs, const std::string& phase) {
  std::vector<RunList> lists;
  for (const RunFile& run : runs) {
    const RunDetail* detail = passed_detail(run, phase);
    if (detail == nullptr) continue;
    auto found = detail->functions.find(phase);
    if (found == detail->functions.end()) continue;
    std::vector<std::pair<EntryKey, double>> entries;
    // The key has a single part, the name, which function_changes takes back with front().
    for (const auto& [name, cost] : found->second) entries.push_back({{name}, cost});
    lists.push_back(run_list(entries, format::kListedFunctions));
  }
  return lists;
}

}  // namespace

std::vector<FunctionChange> function_changes(const std::vector<RunFile>& base, const std::vector<RunFile>& next,
                                             const std::string& phase, size_t limit) {
  std::vector<FunctionChange> all;
  for (EntryChange& entry : entry_changes(lists_of(base, phase), lists_of(next, phase))) {
    all.push_back({.name = std::move(entry.key.front()), .base = entry.base, .next = entry.next, .change = entry.change});
  }
  std::vector<FunctionChange> changes = first_moved(all, limit);
  // A count of 0 leaves the shares empty; otherwise a change of 50 against a count of 1000 is 5
  // percent.
  const double phase_count = spread(comparable_values(base, phase, std::string(format::kNodeInstructions))).median;
  if (phase_count > 0) {
    for (FunctionChange& change : changes) change.share_pct = change.change / phase_count * 100;
  }
  return changes;
}

}  // namespace kestrova::report
