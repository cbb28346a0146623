#include "report/judge/call_paths.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "format/keys.h"
#include "report/judge/run_set.h"
#include "report/stats/stats.h"

namespace kestrova::report {
namespace {

// A run's graph of a phase and the phase's count in that run.
struct RunGraph {
  const CallGraphRecord* graph;
  double count;
};

// The graphs of `phase` of the runs where it passed.
std::vector<RunGraph> graphs_of(const std::vector<RunFile>& runs, const std::string& phase) {
  std::vector<RunGraph> graphs;
  for (const RunFile& run : runs) {
    const RunDetail* detail = passed_detail(run, phase);
    if (detail == nullptr) continue;
    auto found = detail->call_graphs.find(phase);
    if (found == detail->call_graphs.end()) continue;
    const auto& figures = run.phases.at(phase).figures;
    auto count = figures.find(std::string(format::kNodeInstructions));
    graphs.push_back({&found->second, count == figures.end() ? 0 : count->second});
  }
  return graphs;
}

// Each side's costs by key, one per run: none where a run's graph lacks the key.
using RunCosts = std::vector<std::optional<double>>;
template <typename Key>
using Costs = std::map<Key, std::pair<RunCosts, RunCosts>>;

template <typename Key>
void add_cost(Costs<Key>& costs, const Key& key, bool next, size_t run, size_t runs, double value) {
  auto& [base_values, next_values] = costs[key];
  RunCosts& values = next ? next_values : base_values;
  values.resize(runs);
  values[run] = values[run].value_or(0) + value;
}

// The median of `values` over `graphs`, a run without a value counted as
// `stand_in` of its count (a share of it, or 0), which makes it a bound.
std::pair<double, CostBound> median_of(RunCosts values, const std::vector<RunGraph>& graphs, double stand_in,
                                       CostBound bound) {
  values.resize(graphs.size());
  std::vector<double> costs;
  CostBound out = CostBound::kExact;
  for (size_t run = 0; run < graphs.size(); ++run) {
    if (!values[run]) out = bound;
    costs.push_back(values[run].value_or(stand_in * graphs[run].count));
  }
  return {spread(std::move(costs)).median, out};
}

SideCosts medians(const std::pair<RunCosts, RunCosts>& values, const std::vector<RunGraph>& base,
                  const std::vector<RunGraph>& next, double stand_in, CostBound bound) {
  SideCosts costs;
  std::tie(costs.base, costs.base_bound) = median_of(values.first, base, stand_in, bound);
  std::tie(costs.next, costs.next_bound) = median_of(values.second, next, stand_in, bound);
  return costs;
}

}  // namespace

std::optional<PhaseCallGraph> phase_call_graph(const std::vector<RunFile>& base, const std::vector<RunFile>& next,
                                               const std::string& phase) {
  const auto base_graphs = graphs_of(base, phase), next_graphs = graphs_of(next, phase);
  if (base_graphs.empty() || next_graphs.empty()) return std::nullopt;
  Costs<std::string> inclusive;
  Costs<std::pair<std::string, std::string>> calls;
  for (const bool is_next : {false, true}) {
    const auto& graphs = is_next ? next_graphs : base_graphs;
    for (size_t run = 0; run < graphs.size(); ++run) {
      const CallGraphRecord& graph = *graphs[run].graph;
      for (const GraphFunction& f : graph.functions) add_cost(inclusive, f.name, is_next, run, graphs.size(), f.inclusive);
      for (const GraphCall& call : graph.calls) {
        // A name twice in one run's list (a document not written by kestrova) adds up.
        add_cost(calls, std::pair{graph.functions[call.caller].name, graph.functions[call.callee].name}, is_next, run,
                 graphs.size(), call.instructions);
      }
    }
  }
  PhaseCallGraph out{.phase = phase};
  std::map<std::string_view, size_t> place;
  for (auto& [name, values] : inclusive) {
    place.emplace(name, out.nodes.size());
    out.nodes.push_back({name, medians(values, base_graphs, next_graphs, 0, CostBound::kAtLeast), true});
  }
  for (auto& [names, values] : calls) {
    const size_t callee = place.at(names.second);
    out.edges.push_back({place.at(names.first), callee,
                         medians(values, base_graphs, next_graphs, format::kGraphLeastShare, CostBound::kAtMost)});
    out.nodes[callee].entry = false;
  }
  const std::string count(format::kNodeInstructions);
  out.total = {spread(comparable_values(base, phase, count)).median, spread(comparable_values(next, phase, count)).median};
  return out;
}

std::optional<CallPath> call_path(const PhaseCallGraph& graph, const std::string& target) {
  auto found = std::find_if(graph.nodes.begin(), graph.nodes.end(), [&](const GraphNode& n) { return n.name == target; });
  if (found == graph.nodes.end()) return std::nullopt;
  // The calls into each function, the most changed first.
  std::vector<std::vector<const GraphEdge*>> callers(graph.nodes.size());
  for (const GraphEdge& edge : graph.edges) callers[edge.callee].push_back(&edge);
  const auto change = [](const GraphEdge* e) { return std::abs(e->cost.next - e->cost.base); };
  for (auto& into : callers) {
    std::stable_sort(into.begin(), into.end(), [&](const GraphEdge* a, const GraphEdge* b) {
      return std::tuple(change(a), a->cost.next) > std::tuple(change(b), b->cost.next);
    });
  }
  // Depth first, back from the target; a function seen once is not tried
  // again, so the walk ends, and finds an entry point if any reaches it.
  struct Visit {
    size_t node;
    size_t tried = 0;
    const GraphEdge* into = nullptr;  // the call from the function the walk goes to next
  };
  std::vector<bool> seen(graph.nodes.size(), false);
  const auto start = static_cast<size_t>(found - graph.nodes.begin());
  std::vector<Visit> stack{{start}};
  seen[start] = true;
  while (!stack.empty() && !graph.nodes[stack.back().node].entry) {
    Visit& at = stack.back();
    if (at.tried == callers[at.node].size()) {
      stack.pop_back();
      continue;
    }
    const GraphEdge* edge = callers[at.node][at.tried++];
    if (seen[edge->caller]) continue;
    seen[edge->caller] = true;
    at.into = edge;
    stack.push_back({edge->caller});
  }
  if (stack.empty()) return std::nullopt;
  CallPath path{.target = target};
  const GraphNode& entry = graph.nodes[stack.back().node];
  path.steps.push_back({entry.name, entry.inclusive});
  for (auto visit = stack.rbegin() + 1; visit != stack.rend(); ++visit) {
    path.steps.push_back({graph.nodes[visit->node].name, visit->into->cost});
  }
  return path;
}

std::vector<CallPath> call_paths(const PhaseCallGraph& graph, const std::vector<FunctionChange>& changes, size_t limit) {
  std::vector<CallPath> paths;
  for (const FunctionChange& change : changes) {
    if (paths.size() == limit || std::abs(change.change) < kLeastPathChange * std::abs(changes.front().change)) break;
    if (auto path = call_path(graph, change.name)) paths.push_back(std::move(*path));
  }
  return paths;
}

}  // namespace kestrova::report
