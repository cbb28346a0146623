// Where a phase's figure went, whatever its lists carry (instructions by
// function, bytes or allocations by site): each run lists the largest
// entries of a phase, and the entries whose medians moved most between two
// sets of runs are where it went.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::report {

// An entry of a list: a function by its name, a site by its frames' names.
using EntryKey = std::vector<std::string>;

// One run's list of a phase, entries of one key summed.
struct RunList {
  std::map<EntryKey, double> amounts{};
  double smallest = 0;  // of the entries as listed
  bool full = false;    // as long as the harness writes them: smaller entries were left out
};

// A run's list from its entries as listed, of which the harness writes at
// most `most`.
RunList run_list(const std::vector<std::pair<EntryKey, double>>& entries, size_t most);

// A side's median of an entry over its runs' lists. An entry missing from a
// run's full list counts as that list's smallest entry, the most it can
// have had there, and the median is then only a bound: the entry had at
// most `value`. Missing from a shorter list, it had nothing there.
struct SideMedian {
  double value = 0;
  bool at_most = false;
};

struct EntryChange {
  EntryKey key{};
  SideMedian base{}, next{};
  double change = 0;  // next.value - base.value
};

// How far a change is known: exact, or a bound where a side's median is one
// (at least the change where only the base's is, at most where only the
// new's is); with both sides bounds, not even its sign is.
enum class ChangeBound { kExact, kAtLeast, kAtMost, kUnknown };
ChangeBound change_bound(const SideMedian& base, const SideMedian& next);

// Every entry some list of either side names, with each side's median, the
// largest change (either way) first, then the most in new, then by key; none
// when a side has no list.
std::vector<EntryChange> entry_changes(const std::vector<RunList>& base, const std::vector<RunList>& next);

// Whether a change can say where the figure went: it moved, and its bound
// leaves no doubt which way (a change of at least +2 did grow; one of at
// least -2 may not have shrunk).
bool moved(const SideMedian& base, const SideMedian& next, double change);

// The first `limit` of `all` (as entry_changes orders them) that moved;
// `Change` has an entry's `base`, `next` and `change`.
template <typename Change>
std::vector<Change> first_moved(const std::vector<Change>& all, size_t limit) {
  std::vector<Change> out;
  for (const Change& change : all) {
    if (out.size() == limit) break;
    if (moved(change.base, change.next, change.change)) out.push_back(change);
  }
  return out;
}

}  // namespace kestrova::report
