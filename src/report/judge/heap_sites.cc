#include "report/judge/heap_sites.h"

#include <map>

#include "format/keys.h"
#include "report/judge/run_set.h"

namespace kestrova::report {
namespace {

using Key = EntryKey;  // the frames' function names (key_name)

// A frame's name in a key. An unnamed frame shows as its address, which
// differs from one build or load to the next: it is known by its object.
std::string key_name(const StackFrame& frame) {
  constexpr std::string_view kIn = "in ";
  if (!frame.function.starts_with("0x") || !frame.location.starts_with(kIn)) return frame.function;
  const std::string_view object = std::string_view(frame.location).substr(kIn.size());
  return "(unnamed in " + std::string(object.substr(object.rfind('/') + 1)) + ")";
}

Key key_of(const AllocationSite& site) {
  Key key;
  for (const StackFrame& frame : site.frames) {
    // Past the program's start the unwinder reads the stack's words as
    // frames, with neither name nor object: what the node was given, not code.
    if (frame.function.starts_with("0x") && frame.location.empty()) break;
    key.push_back(key_name(frame));
  }
  return key;
}

using SiteLists = std::vector<const std::vector<AllocationSite>*>;

// The site lists of `phase`, by `measure`, of the runs where it passed.
SiteLists sites_of(const std::vector<RunFile>& runs, const std::string& phase, SiteMeasure measure) {
  SiteLists out;
  for (const RunFile& run : runs) {
    const RunDetail* detail = passed_detail(run, phase);
    if (detail == nullptr) continue;
    const auto& lists = measure == SiteMeasure::kBytesAtPeak ? detail->heap_sites : detail->allocation_sites;
    if (auto found = lists.find(phase); found != lists.end()) out.push_back(&found->second);
  }
  return out;
}

std::vector<RunList> lists_of(const SiteLists& runs, SiteMeasure measure) {
  const bool by_bytes = measure == SiteMeasure::kBytesAtPeak;
  std::vector<RunList> lists;
  for (const std::vector<AllocationSite>* sites : runs) {
    std::vector<std::pair<EntryKey, double>> entries;
    for (const AllocationSite& site : *sites) entries.push_back({key_of(site), by_bytes ? site.bytes : site.allocations});
    lists.push_back(run_list(entries, by_bytes ? format::kListedHeapSites : format::kListedAllocationSites));
  }
  return lists;
}

// Where each site's frames are, as the first run of `sides` that lists it gives them.
std::map<Key, std::vector<std::string>> locations_of(std::initializer_list<const SiteLists*> sides) {
  std::map<Key, std::vector<std::string>> out;
  for (const SiteLists* runs : sides) {
    for (const std::vector<AllocationSite>* sites : *runs) {
      for (const AllocationSite& site : *sites) {
        auto [at, added] = out.try_emplace(key_of(site));
        if (!added) continue;
        for (const StackFrame& frame : site.frames) at->second.push_back(frame.location);
      }
    }
  }
  return out;
}

}  // namespace

std::vector<SiteChange> heap_site_changes(const std::vector<RunFile>& base, const std::vector<RunFile>& next,
                                          const std::string& phase, SiteMeasure measure) {
  const auto base_runs = sites_of(base, phase, measure), next_runs = sites_of(next, phase, measure);
  std::map<Key, std::vector<std::string>> locations = locations_of({&next_runs, &base_runs});
  std::vector<SiteChange> changes;
  for (EntryChange& entry : entry_changes(lists_of(base_runs, measure), lists_of(next_runs, measure))) {
    changes.push_back({.functions = entry.key, .locations = std::move(locations[entry.key]), .measure = measure,
                       .base = entry.base, .next = entry.next, .change = entry.change});
  }
  return changes;
}

std::vector<SiteChange> largest_site_changes(const std::vector<SiteChange>& all, size_t limit) {
  return first_moved(all, limit);
}

}  // namespace kestrova::report
