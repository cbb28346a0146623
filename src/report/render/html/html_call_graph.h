// How each phase's instructions reached the functions that changed, on the
// page: per phase a differential icicle chart of the call graph (entry
// points on top, callees below; width the inclusive instructions of the new
// side, colour the change in what the function executed itself) and the
// call paths to the most changed functions.
#pragma once

#include <string>
#include <vector>

#include "report/judge/call_paths.h"

namespace kestrova::report {

// The chart of one phase's graph, an <svg class="chart flame">, its top
// path outlined (`top`, none when empty). Each frame's hover text gives
// its function, base → new and the change.
std::string call_graph_chart(const PhaseCallGraph& graph, const std::vector<PathStep>& top);

// A section with, per phase, the chart and a table per path; empty when no
// phase has a graph. `charts` counts the charts drawn.
std::string call_graph_section(const std::vector<PhasePaths>& graphs, size_t& charts);

}  // namespace kestrova::report
