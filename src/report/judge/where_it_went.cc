/*
 * Compares lists that may have been cut off at a maximum length. run_list condenses a run's
 * entries and notes whether the list is full; entry_changes then takes medians per key on both
 * sides and sorts by the size of the change. A key missing from a full list is known only up to a
 * bound, and that doubt travels with the median into change_bound and moved.
 */
#include "report/judge/where_it_went.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "report/stats/stats.h"

namespace kestrova::report {
namespace {

SideMedian median_of(const std::vector<RunList>& lists, const EntryKey& key) {
  SideMedian median;
  std::vector<double> amounts;
  for (const RunList& list : lists) {
    if (auto found = list.amounts.find(key); found != list.amounts.end()) {
      amounts.push_back(found->second);
    } else {
      // A full list whose smallest entry is 40 puts a missing key at 40 at most; a list with room
      // left puts it at 0.
      amounts.push_back(list.full ? list.smallest : 0);
      median.at_most |= list.full;
    }
  }
  median.value = spread(std::move(amounts)).median;
  return median;
}

}  // namespace

RunList run_list(const std::vector<std::pair<EntryKey, double>>& entries, size_t most) {
  RunList list{.full = entries.size() >= most};
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& [key, amount] = entries[i];
    list.amounts[key] += amount;
    // Tracks single entries, not the sums of repeated keys, just as `full` counts entries.
    list.smallest = i == 0 ? amount : std::min(list.smallest, amount);
  }
  return list;
}

ChangeBound change_bound(const SideMedian& base, const SideMedian& next) {
  if (base.at_most && next.at_most) return ChangeBound::kUnknown;
  // Less in base than its bound is more change; less in new, less.
  if (base.at_most) return ChangeBound::kAtLeast;
  return next.at_most ? ChangeBound::kAtMost : ChangeBound::kExact;
}

std::vector<EntryChange> entry_changes(const std::vector<RunList>& base, const std::vector<RunList>& next) {
  // With one side empty, each key would look wholly new or wholly gone.
  if (base.empty() || next.empty()) return {};
  std::set<EntryKey> keys;
  for (const auto* lists : {&base, &next}) {
    for (const RunList& list : *lists) {
      for (const auto& [key, amount] : list.amounts) keys.insert(key);
    }
  }
  std::vector<EntryChange> changes;
  for (const EntryKey& key : keys) {
    EntryChange change{.key = key, .base = median_of(base, key), .next = median_of(next, key)};
    change.change = change.next.value - change.base.value;
    changes.push_back(std::move(change));
  }
  // Keys in order break the last ties, so the list is the same whatever the input order.
  std::stable_sort(changes.begin(), changes.end(), [](const EntryChange& a, const EntryChange& b) {
    if (std::abs(a.change) != std::abs(b.change)) return std::abs(a.change) > std::abs(b.change);
    return a.next.value > b.next.value;
  });
  return changes;
}

bool moved(const SideMedian& base, const SideMedian& next, double change) {
  switch (change_bound(base, next)) {
    case ChangeBound::kExact: return change != 0;
    // A base of at most 40 against 70 moved by at least 30; against 25 the -15 proves nothing, as
    // the true base may be lower.
    case ChangeBound::kAtLeast: return change > 0;
    case ChangeBound::kAtMost: return change < 0;
    case ChangeBound::kUnknown: return false;
  }
  return false;
}

}  // namespace kestrova::report
