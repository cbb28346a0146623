#include "report/render/html/html_call_graph.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "format/keys.h"
#include "report/render/html/escape.h"
#include "report/words/call_path_text.h"
#include "report/words/words.h"
#include "util/utf8.h"

namespace kestrova::report {
namespace {

constexpr double kWidth = 940, kRowHeight = 18;
// Bounds on what is drawn: deeper or narrower frames add nothing a reader
// can see, and a graph with many paths would otherwise unfold without end.
constexpr size_t kMaxDepth = 64, kMaxFrames = 4000;
constexpr double kLeastPixels = 1;
// The change that gets the full colour: the share of the phase's count
// that the verdict's threshold on instructions is.
constexpr double kFullColourShare = 0.01;
constexpr double kPixelsPerChar = 7;

struct Rgb {
  double r, g, b;
};
constexpr Rgb kNeutral{238, 236, 232}, kMore{213, 94, 0}, kFewer{0, 114, 178};  // Okabe-Ito vermilion and blue

// Where `change` lies between fewer (-1), none (0) and more (+1).
double change_scale(double change, double total) {
  if (total <= 0) return change > 0 ? 1 : change < 0 ? -1 : 0;
  return std::clamp(change / (kFullColourShare * total), -1.0, 1.0);
}

std::string colour_of(double scale) {
  const Rgb& to = scale >= 0 ? kMore : kFewer;
  const double t = std::abs(scale);
  const auto mix = [&](double a, double b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
  return fmt::format("#{:02x}{:02x}{:02x}", mix(kNeutral.r, to.r), mix(kNeutral.g, to.g), mix(kNeutral.b, to.b));
}

// The share of a cost in the phase, marked where the cost is a bound.
std::string percent_of(double part, CostBound bound, double whole) {
  if (whole <= 0) return "-";
  return fmt::format("{}{:.1f} %", cost_mark(bound), part / whole * 100);
}

// One frame: a function on one path from an entry point, with its cost on
// each side along that path.
struct Frame {
  size_t node;
  SideCosts cost;
  size_t depth;
  double x;  // instructions of the new side left of it
  bool on_path;
  SideCosts own{};  // the cost less its callees': where the frame's change was made
};

// Unfolds the graph from the entry points into frames. The graph gives
// only each call's total, not where it was made from, so a function's calls
// are shared out in proportion among the frames it appears in, as its
// share of its whole inclusive cost.
class Unfolding {
 public:
  Unfolding(const PhaseCallGraph& graph, const std::vector<PathStep>& top, double least)
      : graph_(graph), top_(top), least_(least), out_(graph.nodes.size()), on_stack_(graph.nodes.size(), false) {
    for (const GraphEdge& edge : graph.edges) out_[edge.caller].push_back(&edge);
    for (auto& calls : out_) {
      std::stable_sort(calls.begin(), calls.end(), [](const GraphEdge* a, const GraphEdge* b) { return a->cost.next > b->cost.next; });
    }
  }

  // The frames of every entry point, the largest first; returns the width
  // they take, in instructions of the new side.
  double unfold() {
    std::vector<size_t> entries;
    for (size_t i = 0; i < graph_.nodes.size(); ++i) {
      if (graph_.nodes[i].entry) entries.push_back(i);
    }
    std::stable_sort(entries.begin(), entries.end(), [&](size_t a, size_t b) {
      return graph_.nodes[a].inclusive.next > graph_.nodes[b].inclusive.next;
    });
    double x = 0;
    for (const size_t entry : entries) {
      const SideCosts cost = graph_.nodes[entry].inclusive;
      if (std::max(cost.base, cost.next) < least_) continue;
      add(entry, cost, 0, x, !top_.empty() && top_.front().name == graph_.nodes[entry].name);
      x += cost.next;
    }
    return x;
  }

  const std::vector<Frame>& frames() const { return frames_; }
  size_t depth() const { return depth_; }

 private:
  void add(size_t node, SideCosts cost, size_t depth, double x, bool on_path) {
    if (frames_.size() == kMaxFrames) return;
    const size_t frame = frames_.size();
    frames_.push_back({node, cost, depth, x, on_path, cost});
    depth_ = std::max(depth_, depth + 1);
    if (depth + 1 == kMaxDepth) return;
    on_stack_[node] = true;
    const SideCosts whole = graph_.nodes[node].inclusive;
    const double base_share = whole.base > 0 ? cost.base / whole.base : 0;
    const double next_share = whole.next > 0 ? cost.next / whole.next : 0;
    double at = x;
    for (const GraphEdge* edge : out_[node]) {
      // Calls round a cycle are inside the frame already.
      if (on_stack_[edge->callee]) continue;
      SideCosts part{edge->cost.base * base_share, edge->cost.next * next_share, edge->cost.base_bound,
                     edge->cost.next_bound};
      part.next = std::min(part.next, x + cost.next - at);  // never wider than the caller
      frames_[frame].own.base -= part.base;
      frames_[frame].own.next -= part.next;
      if (std::max(part.base, part.next) >= least_) {
        const bool next_on_path = on_path && depth + 1 < top_.size() && top_[depth + 1].name == graph_.nodes[edge->callee].name;
        add(edge->callee, part, depth + 1, at, next_on_path);
      }
      at += part.next;
    }
    on_stack_[node] = false;
  }

  const PhaseCallGraph& graph_;
  const std::vector<PathStep>& top_;
  double least_;
  std::vector<std::vector<const GraphEdge*>> out_;
  std::vector<bool> on_stack_;
  std::vector<Frame> frames_;
  size_t depth_ = 0;
};

std::string frame_svg(const Frame& frame, const PhaseCallGraph& graph, double scale) {
  const std::string& name = graph.nodes[frame.node].name;
  const double width = frame.cost.next * scale;
  const double x = frame.x * scale, y = static_cast<double>(frame.depth) * kRowHeight;
  const double change = frame.cost.next - frame.cost.base;
  // Coloured by the change in its own part, so that the colour marks where
  // instructions were added or saved, not every caller above it.
  const double tint = change_scale(frame.own.next - frame.own.base, graph.total.base);
  std::string hover = fmt::format("{}\n{} ({}{})\nof the phase: {} \u2192 {}\nitself, less its callees: {}", name,
                                  side_costs_text(frame.cost), cost_change_text(frame.cost),
                                  // A share of a bound would be a bound on a bound: left out.
                                  frame.cost.base > 0 && frame.cost.base_bound == CostBound::kExact &&
                                          frame.cost.next_bound == CostBound::kExact
                                      ? fmt::format(", {:+.1f} %", change / frame.cost.base * 100)
                                      : "",
                                  percent_of(frame.cost.base, frame.cost.base_bound, graph.total.base),
                                  percent_of(frame.cost.next, frame.cost.next_bound, graph.total.next),
                                  side_costs_text({std::max(frame.own.base, 0.0), std::max(frame.own.next, 0.0),
                                                   frame.own.base_bound, frame.own.next_bound}));
  std::string out = fmt::format(
      "<g{}><title>{}</title><rect x=\"{:.2f}\" y=\"{:.1f}\" width=\"{:.2f}\" height=\"{:.1f}\" fill=\"{}\"/>",
      frame.on_path ? " class=\"onpath\"" : "", escape_html(hover), x, y, std::max(width, 0.5), kRowHeight - 1,
      colour_of(tint));
  // A label of fewer than four characters ("sq…") only clutters.
  const auto chars = static_cast<size_t>(std::max(width - 6, 0.0) / kPixelsPerChar);
  if (chars >= 5) {
    out += fmt::format("<text x=\"{:.2f}\" y=\"{:.1f}\"{}>{}</text>", x + 3, y + kRowHeight - 5,
                       std::abs(tint) > 0.6 ? " class=\"strong\"" : "", escape_html(fit(short_function_name(name), chars)));
  }
  return out + "</g>\n";
}

std::string path_table(const CallPath& path) {
  std::string rows;
  for (size_t i = 0; i < path.steps.size(); ++i) {
    const PathStep& step = path.steps[i];
    rows += fmt::format("<tr><td title=\"{0}\">{1}{2}</td><td>{3}</td><td>{4}</td><td>{5}</td></tr>\n",
                        escape_html(step.name), i == 0 ? "" : "\u21b3\u00a0", escape_html(short_function_name(step.name)),
                        side_cost_text(step.cost.base, step.cost.base_bound),
                        side_cost_text(step.cost.next, step.cost.next_bound), cost_change_text(step.cost));
  }
  return fmt::format(
      "<p class=\"path-title\">Call path to <code>{}</code></p>\n<table class=\"path\"><tr><th>function (each "
      "called by the one above; hover for its whole name)</th><th>base (M)</th><th>new (M)</th><th>change</th></tr>\n"
      "{}</table>\n",
      escape_html(path.target), rows);
}

}  // namespace

std::string call_graph_chart(const PhaseCallGraph& graph, const std::vector<PathStep>& top) {
  const double whole = std::max(graph.total.next, 1.0);
  Unfolding unfolding(graph, top, kLeastPixels * whole / kWidth);
  const double width = std::max(unfolding.unfold(), whole);
  const double scale = kWidth / width;
  const double height = static_cast<double>(std::max<size_t>(unfolding.depth(), 1)) * kRowHeight;
  std::string out = fmt::format(
      "<svg class=\"chart flame\" role=\"img\" aria-label=\"{0} call graph\" viewBox=\"0 0 {1} {2}\" width=\"{1}\" "
      "height=\"{2}\" xmlns=\"http://www.w3.org/2000/svg\">\n",
      escape_html(graph.phase), kWidth, height);
  for (const Frame& frame : unfolding.frames()) out += frame_svg(frame, graph, scale);
  return out + "</svg>\n";
}

std::string call_graph_section(const std::vector<PhasePaths>& graphs, size_t& charts) {
  std::string body;
  for (const auto& [graph, paths] : graphs) {
    body += fmt::format("<h3>{}</h3>\n", escape_html(graph.phase));
    body += call_graph_chart(graph, paths.empty() ? std::vector<PathStep>{} : paths.front().steps);
    ++charts;
    // The outlined function may be too narrow for its name.
    if (!paths.empty()) {
      const PathStep& target = paths.front().steps.back();
      body += fmt::format("<p class=\"note\">Outlined: the path to <code>{}</code>, {}.</p>\n",
                          escape_html(short_function_name(target.name)), side_costs_text(target.cost));
    }
    for (const CallPath& path : paths) body += path_table(path);
  }
  if (body.empty()) return "";
  return fmt::format(
      "<h2>How the instructions got there</h2>\n<p class=\"note\">Per phase, the call graph from its entry points "
      "(thread starts, the program's start) downwards: each bar is a function called by the one above it, as wide "
      "as the instructions it and its callees executed on the new side (median of the runs). Its colour is the "
      "change, from base to new, in what it executed itself (less its callees), so the colour marks where the "
      "instructions were added or saved: <span class=\"swatch\" style=\"background:{}\"></span> fewer, "
      "<span class=\"swatch\" style=\"background:{}\"></span> none, <span class=\"swatch\" style=\"background:{}\">"
      "</span> more, full at {:g} % of the phase's count. Hover a bar for its figures. The outlined bars are the "
      "top path of the tables below. The graph gives each call's total, not where it was made from, so a "
      "function's callees are shared out among its bars in proportion; a function the new side no longer calls has "
      "no width. A run's graph keeps every call of at least {:g} % of its count: a call it left out counts as that "
      "much, and its median is marked \u2264 (at most); a function it left out counts as 0, marked \u2265.</p>\n{}",
      colour_of(-1), colour_of(0), colour_of(1), kFullColourShare * 100, format::kGraphLeastShare * 100, body);
}

}  // namespace kestrova::report
