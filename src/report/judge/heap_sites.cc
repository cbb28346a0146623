#include "report/judge/heap_sites.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "format/keys.h"
#include "report/judge/run_set.h"
#include "report/stats/stats.h"

namespace kestrova::report {
namespace {

using Key = std::vector<std::string>;  // the frames' function names (key_name)

// One run's sites of a phase, merged by their function names.
struct RunSites {
  std::map<Key, double> bytes{};
  std::map<Key, std::vector<std::string>> locations{};
  double smallest = 0;  // of the sites as listed
  bool full = false;    // as many sites as the harness lists: others were left out
};

// A frame's name in a key. An unnamed frame shows as its address, which
// differs from one build or load to the next: it is known by its object.
std::string key_name(const StackFrame& frame) {
  constexpr std::string_view kIn = "in ";
  if (!frame.function.starts_with("0x") || !frame.location.starts_with(kIn)) return frame.function;
  const std::string_view object = std::string_view(frame.location).substr(kIn.size());
  return "(unnamed in " + std::string(object.substr(object.rfind('/') + 1)) + ")";
}

Key key_of(const SiteAtPeak& site) {
  Key key;
  for (const StackFrame& frame : site.frames) {
    // Past the program's start the unwinder reads the stack's words as
    // frames, with neither name nor object: what the node was given, not code.
    if (frame.function.starts_with("0x") && frame.location.empty()) break;
    key.push_back(key_name(frame));
  }
  return key;
}

std::vector<RunSites> sites_of(const std::vector<RunFile>& runs, const std::string& phase) {
  std::vector<RunSites> out;
  for (const RunFile& run : runs) {
    const RunDetail* detail = passed_detail(run, phase);
    if (detail == nullptr) continue;
    auto found = detail->heap_sites.find(phase);
    if (found == detail->heap_sites.end() || found->second.empty()) continue;
    RunSites sites{.smallest = found->second.front().bytes,
                   .full = found->second.size() >= format::kListedHeapSites};
    for (const SiteAtPeak& site : found->second) {
      const Key key = key_of(site);
      sites.bytes[key] += site.bytes;
      sites.smallest = std::min(sites.smallest, site.bytes);
      if (!sites.locations.contains(key)) {
        std::vector<std::string>& locations = sites.locations[key];
        for (const StackFrame& frame : site.frames) locations.push_back(frame.location);
      }
    }
    out.push_back(std::move(sites));
  }
  return out;
}

double bytes_in(const RunSites& run, const Key& key) {
  if (auto found = run.bytes.find(key); found != run.bytes.end()) return found->second;
  return run.full ? run.smallest : 0;
}

double median_bytes(const std::vector<RunSites>& runs, const Key& key) {
  std::vector<double> bytes;
  for (const RunSites& run : runs) bytes.push_back(bytes_in(run, key));
  return spread(std::move(bytes)).median;
}

// Where the site's frames are, from the first run of `sides` that lists it.
std::vector<std::string> locations_of(std::initializer_list<const std::vector<RunSites>*> sides, const Key& key) {
  for (const auto* runs : sides) {
    for (const RunSites& run : *runs) {
      if (auto found = run.locations.find(key); found != run.locations.end()) return found->second;
    }
  }
  return std::vector<std::string>(key.size());
}

}  // namespace

std::vector<SiteChange> heap_site_changes(const std::vector<RunFile>& base, const std::vector<RunFile>& next,
                                          const std::string& phase) {
  const std::vector<RunSites> base_runs = sites_of(base, phase), next_runs = sites_of(next, phase);
  if (base_runs.empty() || next_runs.empty()) return {};
  std::set<Key> keys;
  for (const auto* runs : {&base_runs, &next_runs}) {
    for (const RunSites& run : *runs) {
      for (const auto& [key, bytes] : run.bytes) keys.insert(key);
    }
  }
  std::vector<SiteChange> changes;
  for (const Key& key : keys) {
    SiteChange change{.functions = key, .locations = locations_of({&next_runs, &base_runs}, key),
                      .base = median_bytes(base_runs, key), .next = median_bytes(next_runs, key)};
    change.change = change.next - change.base;
    changes.push_back(std::move(change));
  }
  // Keys in order break ties, so the list is the same whatever the input order.
  std::stable_sort(changes.begin(), changes.end(), [](const SiteChange& a, const SiteChange& b) {
    if (std::abs(a.change) != std::abs(b.change)) return std::abs(a.change) > std::abs(b.change);
    return a.next > b.next;
  });
  return changes;
}

std::vector<SiteChange> largest_site_changes(const std::vector<SiteChange>& all, size_t limit) {
  std::vector<SiteChange> out;
  for (const SiteChange& site : all) {
    if (out.size() == limit) break;
    if (site.change != 0) out.push_back(site);
  }
  return out;
}

}  // namespace kestrova::report
