// How a phase's instructions reached the functions that changed: the
// phase's call graph over both sides (medians over each side's runs) and
// the path from an entry point to each changed function through it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "report/judge/function_costs.h"
#include "report/read/results.h"

namespace kestrova::report {

// What a cost is where some run's graph lacks its function or call.
enum class CostBound {
  kExact,
  // A call left out of a run's graph cost less than kGraphLeastShare of
  // that run's count, and counts as that much there.
  kAtMost,
  // A function left out counts as 0 there, the least it can have cost.
  kAtLeast,
};

// A function's inclusive cost, or a call's, on each side: the median over
// the side's runs where the phase passed and wrote its graph, a bound when
// some run's graph lacks it.
struct SideCosts {
  double base = 0, next = 0;
  CostBound base_bound = CostBound::kExact, next_bound = CostBound::kExact;
};

struct GraphNode {
  std::string name;
  SideCosts inclusive{};
  bool entry = false;  // nothing in the graph calls it: a thread's start, the program's
};

struct GraphEdge {
  size_t caller = 0, callee = 0;  // places in the nodes
  SideCosts cost{};
};

// A phase's call graph over both sides, with the functions of every run's
// graph (sorted by name) and every call any run's graph has.
struct PhaseCallGraph {
  std::string phase{};
  std::vector<GraphNode> nodes{};
  std::vector<GraphEdge> edges{};  // by caller, then callee
  SideCosts total{};               // the median instruction count of the phase
};

// The graph of `phase`; none when a side has no run with one.
std::optional<PhaseCallGraph> phase_call_graph(const std::vector<RunFile>& base, const std::vector<RunFile>& next,
                                               const std::string& phase);

// One function along a path and what it cost on each side: the entry
// point's inclusive cost, then at each step the calls from the step before.
struct PathStep {
  std::string name;
  SideCosts cost{};
};

struct CallPath {
  std::string target;            // the changed function
  std::vector<PathStep> steps{};  // from an entry point to the target, which is last
};

// The path to `target` from an entry point, each step back taking the call
// into it that changed most (then the larger one); a cycle is never entered
// twice. None when the graph lacks the function or no entry point reaches it.
std::optional<CallPath> call_path(const PhaseCallGraph& graph, const std::string& target);

// How many changed functions get their path shown, and the least change,
// as a share of the largest, that does: a path to the noise beside a
// knob's function would only hide it.
inline constexpr size_t kPathsShown = 3;
inline constexpr double kLeastPathChange = 0.1;

// The paths to the first `limit` of `changes` (largest change first) that
// the graph reaches, of those that changed at least kLeastPathChange as
// much as the first.
std::vector<CallPath> call_paths(const PhaseCallGraph& graph, const std::vector<FunctionChange>& changes,
                                 size_t limit = kPathsShown);

// A phase's graph and its paths, for the model.
struct PhasePaths {
  PhaseCallGraph graph{};
  std::vector<CallPath> paths{};
};

}  // namespace kestrova::report
