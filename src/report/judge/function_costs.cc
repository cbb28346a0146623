#include "report/judge/function_costs.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "format/keys.h"
#include "report/judge/run_set.h"
#include "report/stats/stats.h"

namespace kestrova::report {
namespace {

using FunctionList = std::vector<std::pair<std::string, double>>;

// The lists of `phase` of the runs where it passed.
std::vector<const FunctionList*> lists_of(const std::vector<RunFile>& runs, const std::string& phase) {
  std::vector<const FunctionList*> lists;
  for (const RunFile& run : runs) {
    const RunDetail* detail = passed_detail(run, phase);
    if (detail == nullptr) continue;
    if (auto found = detail->functions.find(phase); found != detail->functions.end()) lists.push_back(&found->second);
  }
  return lists;
}

// What `name` cost in the run of `list` (see function_changes).
double cost_in(const FunctionList& list, const std::string& name) {
  auto found = std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.first == name; });
  if (found != list.end()) return found->second;
  if (list.size() < format::kListedFunctions) return 0;
  double least = list.front().second;
  for (const auto& [other, cost] : list) least = std::min(least, cost);
  return least;
}

double median_cost(const std::vector<const FunctionList*>& lists, const std::string& name) {
  std::vector<double> costs;
  for (const FunctionList* list : lists) costs.push_back(cost_in(*list, name));
  return spread(std::move(costs)).median;
}

}  // namespace

std::vector<FunctionChange> function_changes(const std::vector<RunFile>& base, const std::vector<RunFile>& next,
                                             const std::string& phase, size_t limit) {
  const auto base_lists = lists_of(base, phase), next_lists = lists_of(next, phase);
  if (base_lists.empty() || next_lists.empty()) return {};
  std::set<std::string> names;
  for (const auto* lists : {&base_lists, &next_lists}) {
    for (const FunctionList* list : *lists) {
      for (const auto& [name, cost] : *list) names.insert(name);
    }
  }
  const double phase_count = spread(values_of(base, phase, std::string(format::kNodeInstructions))).median;
  std::vector<FunctionChange> changes;
  for (const std::string& name : names) {
    FunctionChange change{.name = name, .base = median_cost(base_lists, name), .next = median_cost(next_lists, name)};
    change.change = change.next - change.base;
    if (change.change == 0) continue;
    if (phase_count > 0) change.share_pct = change.change / phase_count * 100;
    changes.push_back(std::move(change));
  }
  // Names in order break ties, so the list is the same whatever the input order.
  std::stable_sort(changes.begin(), changes.end(), [](const FunctionChange& a, const FunctionChange& b) {
    return std::abs(a.change) > std::abs(b.change);
  });
  if (changes.size() > limit) changes.resize(limit);
  return changes;
}

}  // namespace kestrova::report
