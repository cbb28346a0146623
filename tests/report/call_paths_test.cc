// The call paths behind an instruction regression: the graph over both
// sides from the runs' graphs, paths found in small graphs, and the words
// and the chart they are shown with.
#include "report/judge/call_paths.h"

#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report/model/model.h"
#include "report/render/html/html_call_graph.h"
#include "report/render/markdown/markdown.h"
#include "report/render/markdown/markdown_paths.h"
#include "report/render/text.h"
#include "report/words/call_path_text.h"

namespace kestrova::report {
namespace {

// How often `pattern` matches in `text`.
std::ptrdiff_t matches(const std::string& text, const std::string& pattern) {
  // Matches are counted without overlap, and the pattern is a regular expression, so parentheses
  // or dots in it need escaping. The iterator keeps a pointer to the expression, which therefore
  // has to be a named object that outlives the count.
  const std::regex expression(pattern);
  return std::distance(std::sregex_iterator(text.begin(), text.end(), expression), std::sregex_iterator());
}

// One call by the names of its two ends, with its cost on each side. Names stand in for indices so
// that a test can list calls in any order.
struct Call {
  std::string caller, callee;
  double base, next;
};

// A graph of these calls; a function's inclusive cost is what its calls
// into it add up to, an entry point's what its own calls do.
PhaseCallGraph graph_of(const std::vector<Call>& calls) {
  PhaseCallGraph graph{.phase = "search"};
  // Finds a node by name or appends it, so a name shared by several calls is one node. It hands
  // back an index, as a reference would dangle once a later append moves the vector.
  auto place = [&](const std::string& name) {
    for (size_t i = 0; i < graph.nodes.size(); ++i) {
      if (graph.nodes[i].name == name) return i;
    }
    // Every node starts as an entry point and loses the mark below as soon as some call leads into
    // it.
    graph.nodes.push_back({.name = name, .entry = true});
    return graph.nodes.size() - 1;
  };
  for (const Call& call : calls) {
    const size_t caller = place(call.caller), callee = place(call.callee);
    graph.edges.push_back({caller, callee, {call.base, call.next}});
  }
  // Runs only after all calls are placed, since whether a node is an entry point depends on the
  // whole list. Functions that only call each other in a cycle all lose the mark, so no path can
  // start from them.
  for (const GraphEdge& edge : graph.edges) {
    graph.nodes[edge.callee].entry = false;
    graph.nodes[edge.callee].inclusive.base += edge.cost.base;
    graph.nodes[edge.callee].inclusive.next += edge.cost.next;
  }
  for (GraphNode& node : graph.nodes) {
    // A called function already has the sum of the calls into it; adding its own calls too would
    // count that cost twice. An entry point has nothing flowing in: with calls of 200 to 204 and
    // 40 to 40 it gets 240 to 244.
    if (!node.entry) continue;
    for (const GraphEdge& edge : graph.edges) {
      if (graph.nodes[edge.caller].name != node.name) continue;
      node.inclusive.base += edge.cost.base;
      node.inclusive.next += edge.cost.next;
    }
  }
  // The total is fixed and does not follow from the calls. A test that looks at shares of the
  // phase has to set its own.
  graph.total = {100, 110};
  return graph;
}

// No path becomes an empty list, which lets the table below write that outcome as {}.
std::vector<std::string> names_of(const std::optional<CallPath>& path) {
  std::vector<std::string> names;
  if (path) {
    for (const PathStep& step : path->steps) names.push_back(step.name);
  }
  return names;
}

TEST(CallPaths, FromAnEntryPointToTheTarget) {
  struct Case {
    const char* what;
    std::vector<Call> calls;
    std::vector<std::string> path;  // empty: none
  };
  // The recursion case, traced from the target: t is called by g, and g by f. Into f, the call
  // from g changed most (+15 against +10 from main), but g is already on the path, so main is
  // taken. In the two-way case b wins with +5 over +1, although the call from a costs more. In the
  // turning-back case x has +20 against +1, yet x and y only call each other, so the walk has to
  // give up x and use main.
  const Case cases[] = {
      {"a chain", {{"main", "a", 10, 11}, {"a", "t", 5, 6}}, {"main", "a", "t"}},
      {"a function reached two ways: the call into it that changed most",
       {{"main", "a", 50, 51}, {"main", "b", 50, 55}, {"a", "t", 20, 21}, {"b", "t", 5, 10}},
       {"main", "b", "t"}},
      {"recursion through another function: the cycle is walked once",
       {{"main", "f", 50, 60}, {"f", "g", 40, 50}, {"g", "f", 30, 45}, {"g", "t", 10, 20}},
       {"main", "f", "g", "t"}},
      {"the most changed caller leads only round a cycle: the walk turns back",
       {{"main", "t", 10, 11}, {"x", "t", 10, 30}, {"y", "x", 10, 30}, {"x", "y", 10, 30}},
       {"main", "t"}},
      {"several entry points: the one the change came through",
       {{"start_thread", "work", 80, 90}, {"work", "t", 20, 30}, {"main", "t", 5, 6}},
       {"start_thread", "work", "t"}},
      {"the target is an entry point", {{"t", "a", 10, 10}}, {"t"}},
      {"a target only a cycle reaches", {{"main", "a", 1, 1}, {"x", "t", 1, 2}, {"t", "x", 1, 2}}, {}},
      {"a target the graph lacks", {{"main", "a", 1, 1}}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names_of(call_path(graph_of(c.calls), "t")), c.path) << c.what;
  }
}

TEST(CallPaths, EachStepCarriesTheCallsCostOnBothSides) {
  const PhaseCallGraph graph = graph_of({{"main", "a", 50, 60}, {"a", "t", 5, 15}});
  const auto path = call_path(graph, "t");
  ASSERT_TRUE(path);
  ASSERT_EQ(path->steps.size(), 3u);
  // No call leads into the first step, so it shows the function's own inclusive cost; each later
  // step shows the call that enters it.
  EXPECT_EQ(path->steps[0].cost.base, 50);  // the entry point's inclusive cost
  EXPECT_EQ(path->steps[0].cost.next, 60);
  EXPECT_EQ(path->steps[1].cost.next, 60);  // main's calls to a
  EXPECT_EQ(path->steps[2].cost.base, 5);   // a's calls to t
  EXPECT_EQ(path->steps[2].cost.next, 15);
  // The first of the changed functions that the graph reaches, up to the
  // limit, and none that changed less than a tenth as much as the first.
  const std::vector<FunctionChange> changes = {
      {.name = "gone", .change = 10}, {.name = "t", .change = -10}, {.name = "a", .change = 2}, {.name = "main", .change = 1}};
  // "gone" is not in the graph and uses up no place in the limit. Then t qualifies by the size of
  // its change, whatever its sign, and a with 2 against a tenth of 10. The limit of two leaves out
  // main.
  auto paths = call_paths(graph, changes, 2);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].target, "t");
  EXPECT_EQ(paths[1].target, "a");
  // Here the tenth decides: 9 is below a tenth of 100, so a is dropped though the graph reaches
  // it.
  paths = call_paths(graph, {{.name = "t", .change = 100}, {.name = "a", .change = 9}});
  ASSERT_EQ(paths.size(), 1u);
}

// One run whose search passed (or failed) with this graph and count.
RunFile run_with(const CallGraphRecord& graph, double count, bool failed = false) {
  RunFile run;
  run.phases["search"].failed = failed;
  // The count is given apart from the graph, because both the phase's total and the least cost a
  // graph keeps are taken from it.
  run.phases["search"].figures["node_instructions"] = count;
  // The detail is optional and has to be created before a graph can be stored in it.
  run.detail = RunDetail{};
  run.detail->call_graphs["search"] = graph;
  return run;
}

TEST(CallGraphRecord, RefusesAGraphOfAnotherShape) {
  // Each error is matched as a fragment that starts with the name passed to the parser, here g. In
  // the fifth case callee 1 is out of range because the only function has index 0; in the last,
  // the indices are fine and the cost is what gets refused.
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", "g is not an object"},
      {R"({"functions": []})", "g lacks the lists functions and calls"},
      {R"({"functions": [["f", 1]], "calls": []})", "g.functions holds an entry other than [name, self"},
      {R"({"functions": [["f", -1, 2]], "calls": []})", "g.functions holds an entry other than"},
      {R"({"functions": [["f", 1, 2]], "calls": [[0, 1, 5]]})", "g.calls holds an entry other than [caller, callee"},
      {R"({"functions": [["f", 1, 2]], "calls": [[0, 0, 1e300]]})", "g.calls holds an entry other than"},
  };
  for (const auto& [text, error] : cases) {
    auto graph = parse_call_graph(nlohmann::json::parse(text), "g");
    // The assertion ends the test here on an unexpected success, so the error is read only when
    // there is one.
    ASSERT_FALSE(graph) << text;
    EXPECT_NE(graph.error().find(error), std::string::npos) << text << ": " << graph.error();
  }
  // The smallest accepted graph with a call: with two functions, 1 is the last valid index.
  auto graph = parse_call_graph(nlohmann::json::parse(R"({"functions": [["f", 1, 2], ["g", 1, 1]], "calls": [[0, 1, 1]]})"), "g");
  ASSERT_TRUE(graph) << graph.error();
  EXPECT_EQ(graph->calls.at(0).callee, 1u);
}

TEST(CallPaths, TheGraphOverBothSidesTakesEachSidesMedians) {
  // A function is its name, its own cost and its inclusive cost; a call is caller index, callee
  // index and cost. The indices belong to this record alone.
  const CallGraphRecord small{{{"main", 0, 100}, {"f", 60, 60}, {"g", 40, 40}}, {{0, 1, 60}, {0, 2, 40}}};
  const CallGraphRecord larger{{{"main", 0, 130}, {"f", 90, 90}, {"g", 40, 40}}, {{0, 1, 90}, {0, 2, 40}}};
  // The third base run's graph lacks g: the call counts as the least the
  // graph keeps (0.1 % of the run's count), the function as 0, both bounds.
  const CallGraphRecord without_g{{{"main", 0, 100}, {"f", 100, 100}}, {{0, 1, 100}}};
  // The failed run must be left out. If its graph counted, f would have 60, 60, 90 and 100 on the
  // base side and a median of 75 instead of 60.
  const std::vector<RunFile> base = {run_with(small, 100), run_with(small, 100), run_with(without_g, 100),
                                     run_with(larger, 1e9, /*failed=*/true)};
  const std::vector<RunFile> next = {run_with(larger, 130), run_with(larger, 130), run_with(small, 100)};
  const auto graph = phase_call_graph(base, next, "search");
  ASSERT_TRUE(graph);
  // g is kept although one base run lacks it: the result holds the functions of all the graphs.
  // Sorted by name they are f, g, main, so g is index 1 here but 2 in the records.
  ASSERT_EQ(graph->nodes.size(), 3u);
  EXPECT_EQ(graph->nodes[0].name, "f");  // by name
  EXPECT_EQ(graph->nodes[0].inclusive.base, 60);
  EXPECT_EQ(graph->nodes[0].inclusive.next, 90);
  EXPECT_FALSE(graph->nodes[0].entry);
  EXPECT_TRUE(graph->nodes[2].entry);
  ASSERT_EQ(graph->edges.size(), 2u);
  EXPECT_EQ(graph->edges[1].cost.base, 40);  // main -> g: 40, 40 and at most 0.1
  // The median of 0.1, 40 and 40 is an ordinary 40, but one of the runs gave only a bound, and the
  // side is marked for it.
  EXPECT_EQ(graph->edges[1].cost.base_bound, CostBound::kAtMost);
  EXPECT_EQ(graph->edges[1].cost.next_bound, CostBound::kExact);
  // The function counts as 0 in the run without it, which is a lower bound, so the mark points the
  // other way from the one on the call.
  EXPECT_EQ(graph->nodes[1].inclusive.base_bound, CostBound::kAtLeast);
  EXPECT_EQ(graph->nodes[0].inclusive.base_bound, CostBound::kExact);
  EXPECT_EQ(graph->total.base, 100);
  EXPECT_EQ(graph->total.next, 130);
  // The only run on this side failed, which leaves nothing to compare, so there is no graph at
  // all.
  EXPECT_FALSE(phase_call_graph(base, {run_with(small, 100, /*failed=*/true)}, "search")) << "a side without a graph";
}

// A cost that is a bound is marked in every output, and so is the change
// it makes: the page's path table, the text's and the Markdown's.
TEST(CallPathWords, ABoundIsMarkedWithTheChangeItMakes) {
  struct Case {
    SideCosts cost;
    const char* sides;
    const char* change;
  };
  constexpr auto kExact = CostBound::kExact, kAtMost = CostBound::kAtMost, kAtLeast = CostBound::kAtLeast;
  // A bound on the next side carries over to the change as it is, while one on the base side turns
  // round, being subtracted. A base of at most 0.25 and a next of exactly 11.21 give at least
  // +10.96. With both at most, the change could go either way, so no figure is given.
  const Case cases[] = {
      {{0.25e6, 11.21e6, kAtMost, kExact}, "\u2264 0.25 M \u2192 11.21 M", "\u2265 +10.96 M"},
      {{11.21e6, 0.25e6, kExact, kAtMost}, "11.21 M \u2192 \u2264 0.25 M", "\u2264 -10.96 M"},
      {{0, 5e6, kAtLeast, kExact}, "\u2265 0.00 M \u2192 5.00 M", "\u2264 +5.00 M"},
      {{1e6, 2e6, kAtMost, kAtLeast}, "\u2264 1.00 M \u2192 \u2265 2.00 M", "\u2265 +1.00 M"},
      {{1e6, 2e6, kAtMost, kAtMost}, "\u2264 1.00 M \u2192 \u2264 2.00 M", "unknown"},
      {{1e6, 2e6, kExact, kExact}, "1.00 M \u2192 2.00 M", "+1.00 M"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(side_costs_text(c.cost), c.sides);
    EXPECT_EQ(cost_change_text(c.cost), c.change) << c.sides;
  }
  const CallPath path{.target = "refnode::hash_rounds",
                      .steps = {{"main", {100e6, 111e6}}, {"refnode::hash_rounds", cases[0].cost}}};
  // The text pads its figures into columns, hence the run of spaces before 11.21, and prints the
  // change. The Markdown form has neither, names the unit once per step and escapes the
  // underscore.
  EXPECT_NE(call_paths_text({path}).find("\u2264 0.25 M \u2192     11.21 M  \u2265 +10.96 M\n"), std::string::npos)
      << call_paths_text({path});
  EXPECT_NE(call_path_markdown(path).find("refnode::hash\\_rounds \u2264 0.25 \u2192 11.21 M"), std::string::npos)
      << call_path_markdown(path);
}

TEST(CallPathWords, ShortNamesKeepTheNameWithoutTypesAndParameters) {
  // Return type, parameters and a trailing const go, and template arguments shrink to an ellipsis.
  // The hard cases are those where a space, bracket or angle sign belongs to the name itself:
  // "(anonymous namespace)", "operator new", "operator()", "operator<<", a lambda's own parameter
  // list and "(below main)".
  const std::pair<const char*, const char*> cases[] = {
      {"refnode::hash_rounds(std::basic_string_view<char, std::char_traits<char> >, int)", "refnode::hash_rounds"},
      {"refnode::Store::get(int) const", "refnode::Store::get"},
      {"(anonymous namespace)::worker(void*)", "(anonymous namespace)::worker"},
      {"void std::__invoke_impl<void, F>(std::__invoke_other, F&&)", "std::__invoke_impl<\u2026>"},
      {"grpc::Server::CallbackRequest<grpc::CallbackServerContext>::CallbackCallTag::Run(bool)",
       "grpc::Server::CallbackRequest<\u2026>::CallbackCallTag::Run"},
      {"grpc::Status refnode::answer_raw<A, B, refnode::serve<A, B, refnode::Search(X*)::{lambda(A const&)#1}>(X*)::"
       "{lambda(A const&)#1}>(grpc::ByteBuffer const*)",
       "refnode::answer_raw<\u2026>"},
      {"void (anonymous namespace)::worker(void*)", "(anonymous namespace)::worker"},
      {"operator new(unsigned long)", "operator new"},
      {"std::basic_ostream<char>& std::operator<< <std::char_traits<char> >(std::basic_ostream<char>&, char const*)",
       "std::operator<< <\u2026>"},
      {"refnode::Less::operator()(int, int) const", "refnode::Less::operator()"},
      {"operator<<(std::ostream&, refnode::Node const&)", "operator<<"},
      {"refnode::{lambda(int)#1}::operator()(int) const", "refnode::{lambda(int)#1}::operator()"},
      {"(below main)", "(below main)"},
      {"0x000000000003c9b0", "0x000000000003c9b0"},
      {"memcpy", "memcpy"},
  };
  for (const auto& [name, short_name] : cases) EXPECT_EQ(short_function_name(name), short_name) << name;
}

// A comparison whose search instructions regressed, with the path to the
// knob's function.
ReportModel regressed_model() {
  ReportModel model;
  model.sides = {{.name = "base", .runs = 5}, {.name = "new", .runs = 5}};
  model.comparison = Comparison{.base_runs = 5, .next_runs = 5};
  // start_thread is the only function nobody calls, so it is the entry point, at 240 to 244
  // million. memcpy is a branch off the path with no change.
  PhaseCallGraph graph = graph_of({{"start_thread", "refnode::Service::Search(grpc::ServerContext*)", 200e6, 204e6},
                                   {"refnode::Service::Search(grpc::ServerContext*)", "refnode::hash_rounds(int)", 10e6, 14e6},
                                   {"start_thread", "memcpy", 40e6, 40e6}});
  // Replaces the helper's 100 and 110, which would be far below these costs. The phase is slightly
  // larger than its entry point, so the chart has a part no frame covers.
  graph.total = {250e6, 254e6};
  // The target has to be spelled exactly as in the calls above, as the path found is used directly
  // in two places: with the graph for the chart, and with the regression for the text and
  // Markdown.
  auto path = call_path(graph, "refnode::hash_rounds(int)");
  model.call_graphs.push_back({graph, {*path}});
  // The percentage is worked out from the medians, so base must not be zero: 250 to 255 million
  // gives +2.0 %, and 1 to 1.2 gives +20.0 %.
  auto regressed = [](std::string figure, double base, double next) {
    return CompareRow{.phase = "search", .figure = std::move(figure), .base = {.median = base, .n = 5},
                      .next = {.median = next, .n = 5}, .change_pct = (next - base) / base * 100, .p = 0.008,
                      .verdict = Verdict::kRegressed};
  };
  // Only the instruction row carries a path; the duration row has none.
  model.regressions = {{.phase = "search",
                        .regressions = {{.row = regressed("node_instructions", 250e6, 255e6), .paths = {*path}},
                                        {.row = regressed("duration_s", 1, 1.2)}}}};
  return model;
}

TEST(CallPathWords, UnderTheRegressionLine) {
  const ReportModel model = regressed_model();
  // Names short, a long one cut at its start, where nested names differ.
  const std::string text = call_paths_text(model.regressions[0].regressions[0].paths, 22);
  EXPECT_EQ(text,
            "  call path to refnode::hash_rounds(int):\n"
            "    start_thread               240.00 M \u2192    244.00 M     +4.00 M\n"
            "    > \u2026node::Service::Search   200.00 M \u2192    204.00 M     +4.00 M\n"
            "    > refnode::hash_rounds      10.00 M \u2192     14.00 M     +4.00 M\n");
}

TEST(CallPathWords, TheMarkdownSummaryGivesTheTopPathOnOneLine) {
  const std::string summary = markdown_summary(regressed_model(), {});
  EXPECT_NE(summary.find("- **search**: instructions +2.0 %, duration +20.0 %\n"
                         "  - call path: start\\_thread 240.00 \u2192 244.00 M \u203a refnode::Service::Search "
                         "200.00 \u2192 204.00 M \u203a refnode::hash\\_rounds 10.00 \u2192 14.00 M\n"),
            std::string::npos)
      << summary;
}

TEST(CallPathWords, ALongPathInMarkdownKeepsItsEntryAndItsLastSteps) {
  CallPath path{.target = "s8"};
  // Step i costs i million on the base side and twice that on the next, so each figure in the
  // output shows which step it came from.
  for (int i = 1; i <= 8; ++i) path.steps.push_back({fmt::format("s{}", i), {1e6 * i, 2e6 * i}});
  // Of eight steps the first and the last five stay, and a single ellipsis stands for s2 and s3.
  EXPECT_EQ(call_path_markdown(path),
            "s1 1.00 \u2192 2.00 M \u203a \u2026 \u203a s4 4.00 \u2192 8.00 M \u203a s5 5.00 \u2192 10.00 M \u203a "
            "s6 6.00 \u2192 12.00 M \u203a s7 7.00 \u2192 14.00 M \u203a s8 8.00 \u2192 16.00 M");
}

TEST(CallGraphChart, WidthIsInclusiveColourIsChangeAndHoverGivesTheFigures) {
  const ReportModel model = regressed_model();
  // The section adds the charts it draws to this counter.
  size_t charts = 0;
  const std::string section = call_graph_section(model.call_graphs, charts);
  EXPECT_EQ(charts, 1u);
  EXPECT_EQ(matches(section, "<svg class=\"chart flame\""), 1);
  // Four frames: the entry point, its two callees, and the knob's function.
  EXPECT_EQ(matches(section, "<rect "), 4);
  // start_thread, Search and hash_rounds are on the path; memcpy is the one frame left without an
  // outline.
  EXPECT_EQ(matches(section, "<g class=\"onpath\">"), 3) << "the top path outlined";
  // The shares use each side's own total: 10 of 250 is 4.0 % and 14 of 254 is 5.5 %. The function
  // calls nothing, so its own cost equals its inclusive cost. The hover text keeps the full name
  // with its parameters.
  EXPECT_NE(section.find("<title>refnode::hash_rounds(int)\n10.00 M \u2192 14.00 M (+4.00 M, +40.0 %)\n"
                         "of the phase: 4.0 % \u2192 5.5 %\nitself, less its callees: 10.00 M \u2192 14.00 M</title>"),
            std::string::npos)
      << section;
  // The chart is the phase's count; the graph's entry point takes 244 of
  // its 254 M, memcpy 40 M unchanged.
  EXPECT_NE(section.find("x=\"0.00\" y=\"0.0\" width=\"902.99\""), std::string::npos) << section;
  // Widths follow the next side on a scale where the whole phase is 940: 244 / 254 * 940 = 902.99
  // for the entry point and 40 / 254 * 940 = 148.03 for memcpy. The fill is the one for a function
  // that did not change.
  EXPECT_NE(section.find("width=\"148.03\" height=\"17.0\" fill=\"#eeece8\""), std::string::npos) << section;
  EXPECT_NE(section.find("Call path to <code>refnode::hash_rounds(int)</code>"), std::string::npos);
  // Without graphs there is no section, not even an empty heading.
  EXPECT_TRUE(call_graph_section({}, charts).empty());
}

}  // namespace
}  // namespace kestrova::report
