// Cutting a profile's call graph to the calls worth keeping, from small graphs.
#include "profile/call_graph.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Checks which calls bounded_graph keeps of a profile and how it orders the functions left. A case
// gives self costs and calls, profile_of writes them as callgrind text and parses it, and the test
// compares the cut graph with the case's calls and names. The graphs pass through the real reader,
// so they must satisfy its checks.
struct Self {
  std::string name;
  uint64_t instructions;
};

// A profile with these self costs and calls, through the reader.
Profile profile_of(const std::vector<Self>& self, const std::vector<CallCost>& calls) {
  std::string text = "events: Ir\n";
  uint64_t total = 0;
  for (const Self& f : self) {
    text += "fn=" + f.name + "\n1 " + std::to_string(f.instructions) + "\n";
    // Self costs alone make the total, because the cost line after calls= is inclusive: two_ways
    // sums to 0 + 350 + 200 + 50 + 400 = 1000, though its calls add up to 1600.
    total += f.instructions;
  }
  for (const CallCost& c : calls) {
    text += "fn=" + c.caller + "\ncfn=" + c.callee + "\ncalls=1 1\n1 " + std::to_string(c.instructions) + "\n";
  }
  auto profile = parse_callgrind(text + "totals: " + std::to_string(total) + "\n");
  EXPECT_TRUE(profile) << profile.error();
  // A failed EXPECT does not return, so a text that was refused still needs a profile to hand
  // back.
  return profile.value_or(Profile{});
}

std::vector<std::string> names(const CallGraph& graph) {
  std::vector<std::string> out;
  for (const FunctionCost& f : graph.functions) out.push_back(f.name);
  return out;
}

struct Case {
  const char* what;
  std::vector<Self> self;
  std::vector<CallCost> calls;
  // A share of the profile's whole count: 0.15 of 1000 drops a to t at 50 and keeps a to c at 200.
  double least_share;
  // How many functions, largest self cost first, keep a path even over calls under the share. With
  // 1, two_ways keeps one to t (400): through b the smallest call is 350, through a only 50.
  size_t reached;
  std::vector<CallCost> kept;
  // Compared in order: larger inclusive cost first, equal ones by name, so f and main at 990 each
  // stand as f, main.
  std::vector<std::string> functions;
};

TEST(CallGraph, KeepsLargeCallsAndAPathToEachLargestFunction) {
  // main calls a (600) and b (400); both call t, b the most of it. Of 1000.
  const std::vector<Self> two_ways = {{"main", 0}, {"a", 350}, {"c", 200}, {"b", 50}, {"t", 400}};
  const std::vector<CallCost> two_ways_calls = {
      {"main", "a", 600}, {"main", "b", 400}, {"a", "c", 200}, {"a", "t", 50}, {"b", "t", 350}};
  const Case cases[] = {
      {"calls under the share are left out",
       two_ways, two_ways_calls, 0.15, 0,
       {{"a", "c", 200}, {"main", "a", 600}, {"main", "b", 400}, {"b", "t", 350}},
       {"main", "a", "b", "t", "c"}},
      {"a function reached two ways keeps the way whose smallest call is largest",
       two_ways, two_ways_calls, 0.59, 1,
       {{"b", "t", 350}, {"main", "a", 600}, {"main", "b", 400}},
       {"main", "a", "b", "t"}},
      {"a path through a cycle of calls ends at the entry point",
       {{"main", 0}, {"f", 10}, {"g", 10}, {"h", 980}},
       {{"main", "f", 990}, {"f", "g", 980}, {"g", "f", 970}, {"g", "h", 960}},
       0.99, 1,
       {{"f", "g", 980}, {"g", "h", 960}, {"main", "f", 990}},
       {"g", "f", "main", "h"}},  // g's calls go round the cycle: its inclusive cost stops at the whole
      {"several entry points: each function's path starts at the one it came from",
       {{"main", 10}, {"start_thread", 0}, {"work", 900}, {"idle", 90}},
       {{"start_thread", "work", 900}, {"main", "idle", 90}},
       0.5, 2,
       {{"main", "idle", 90}, {"start_thread", "work", 900}},
       {"start_thread", "work", "main", "idle"}},
      {"a function the large calls name is reached from an entry point, though its own calls are small",
       {{"main", 0}, {"a", 90}, {"b", 110}, {"m", 10}, {"n", 390}},
       {{"main", "a", 300}, {"main", "b", 300}, {"a", "m", 210}, {"b", "m", 190}, {"m", "n", 390}},
       0.5, 0,
       {{"a", "m", 210}, {"m", "n", 390}, {"main", "a", 300}, {"main", "b", 300}},
       {"main", "m", "n", "a", "b"}},
      {"a function only a cycle reaches keeps no path, and the walk ends",
       {{"main", 10}, {"x", 600}, {"y", 390}},
       {{"x", "y", 390}, {"y", "x", 600}},
       0.9, 1, {}, {"x"}},
  };
  for (const Case& c : cases) {
    const CallGraph graph = bounded_graph(profile_of(c.self, c.calls), c.least_share, c.reached);
    std::vector<CallCost> expected = c.kept;
    // The graph's calls come sorted by caller, then callee; sorting the expected ones alike lets a
    // case list them in any order.
    std::sort(expected.begin(), expected.end(),
              [](const CallCost& a, const CallCost& b) { return std::tie(a.caller, a.callee) < std::tie(b.caller, b.callee); });
    EXPECT_EQ(graph.calls, expected) << c.what;
    EXPECT_EQ(names(graph), c.functions) << c.what;
  }
}

}  // namespace
}  // namespace kestrova
