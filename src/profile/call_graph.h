// A profile's call graph cut to what a reader of the detail document can
// use: the calls that carry a share of the phase worth drawing, and a path
// from an entry point to each function with a large self cost.
#pragma once

#include <cstddef>
#include <vector>

#include "profile/callgrind_file.h"

namespace kestrova {

struct CallGraph {
  // Every function the calls name and every one asked to be reached,
  // largest inclusive cost first, ties by name.
  std::vector<FunctionCost> functions;
  std::vector<CallCost> calls;  // sorted by caller, then callee
};

// The calls of `profile` that cost at least `least_share` of its count,
// and for each function they name and each of its `reached` largest self
// costs the calls of one path to it from an entry point (a function nothing
// in the profile calls): the path whose smallest call is largest, the way
// most of the function's cost came. So a function the graph names has a
// caller in it unless it is an entry point. A function no entry point
// reaches (inside a cycle only) keeps no path.
CallGraph bounded_graph(const Profile& profile, double least_share, size_t reached);

}  // namespace kestrova
