#include "profile/call_graph.h"

#include <algorithm>
#include <queue>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kestrova {
namespace {

// For every function an entry point reaches, the call that ends its widest
// path (the path whose smallest call is largest); none for an entry point.
std::unordered_map<std::string_view, const CallCost*> widest_paths(const Profile& profile) {
  std::unordered_map<std::string_view, std::vector<const CallCost*>> out;
  std::set<std::string_view> called;
  for (const CallCost& call : profile.calls) {
    out[call.caller].push_back(&call);
    called.insert(call.callee);
  }
  std::unordered_map<std::string_view, uint64_t> width;
  std::unordered_map<std::string_view, const CallCost*> last;
  std::priority_queue<std::pair<uint64_t, std::string_view>> queue;
  for (const FunctionCost& f : profile.functions) {
    if (called.contains(f.name)) continue;
    width[f.name] = f.inclusive;
    last[f.name] = nullptr;
    queue.emplace(f.inclusive, f.name);
  }
  while (!queue.empty()) {
    const auto [reached, name] = queue.top();
    queue.pop();
    if (reached < width[name]) continue;  // a wider path came since
    for (const CallCost* call : out[name]) {
      const uint64_t through = std::min(reached, call->instructions);
      auto [at, fresh] = width.try_emplace(call->callee, through);
      if (!fresh && at->second >= through) continue;
      at->second = through;
      last[call->callee] = call;
      queue.emplace(through, call->callee);
    }
  }
  return last;
}

}  // namespace

CallGraph bounded_graph(const Profile& profile, double least_share, size_t reached) {
  std::set<const CallCost*> kept;
  const double least = least_share * static_cast<double>(profile.instructions);
  for (const CallCost& call : profile.calls) {
    if (call.instructions > 0 && static_cast<double>(call.instructions) >= least) kept.insert(&call);
  }
  // The functions to reach: the listed ones and those the calls name, so
  // that whatever the graph names has a caller in it unless it has none.
  std::set<std::string_view> names;
  // The profile's own names: largest() would hand out copies.
  for (size_t i = 0; i < reached && i < profile.functions.size(); ++i) names.insert(profile.functions[i].name);
  for (const CallCost* call : kept) {
    names.insert(call->caller);
    names.insert(call->callee);
  }
  const auto last = widest_paths(profile);
  for (const std::string_view name : names) {
    auto at = last.find(name);
    // The last calls make a tree, so the walk ends at an entry point; the
    // bound only guards that.
    for (size_t step = 0; at != last.end() && at->second != nullptr && step < profile.functions.size(); ++step) {
      kept.insert(at->second);
      at = last.find(at->second->caller);
    }
  }
  CallGraph graph;
  for (const CallCost& call : profile.calls) {
    if (!kept.contains(&call)) continue;
    graph.calls.push_back(call);
    names.insert(call.caller);
  }
  for (const FunctionCost& f : profile.functions) {
    if (names.contains(f.name)) graph.functions.push_back(f);
  }
  std::sort(graph.functions.begin(), graph.functions.end(), [](const FunctionCost& a, const FunctionCost& b) {
    return a.inclusive != b.inclusive ? a.inclusive > b.inclusive : a.name < b.name;
  });
  return graph;
}

}  // namespace kestrova
