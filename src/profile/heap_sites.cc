#include "profile/heap_sites.h"

#include <algorithm>
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "util/decimal.h"

namespace kestrova {
namespace {

// "f(int) (/src/a.cc:12)" splits into the function and "/src/a.cc:12"; a
// name may hold " (" itself ("g(void (*)(int))"), so the last group that
// reads as a place is the place.
void split_place(std::string_view rest, HeapFrame& frame) {
  frame.function = std::string(rest);
  if (!rest.ends_with(')')) return;
  const auto open = rest.rfind(" (");
  if (open == std::string_view::npos) return;
  const std::string_view place = rest.substr(open + 2, rest.size() - open - 3);
  if (place.starts_with("in ")) {
    frame.object = std::string(place.substr(3));
  } else {
    const auto colon = place.rfind(':');
    if (colon == std::string_view::npos) return;
    const auto line = parse_decimal(place.substr(colon + 1));
    if (!line) return;
    frame.file = std::string(place.substr(0, colon));
    frame.line = *line;
  }
  frame.function = std::string(rest.substr(0, open));
}

// The qualified name of a demangled function, less its return type and
// parameters: "std::vector<int>::push_back" of "void std::vector<int>::push_back(int const&)".
std::string_view qualified_name(std::string_view function) {
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < function.size(); ++i) {
    const char c = function[i];
    if (c == '<') ++depth;
    if (c == '>') --depth;
    if (depth != 0) continue;
    if (c == ' ') start = i + 1;
    // "operator()" and "operator<" hold what would end a name.
    if (c == '(' && !function.substr(start, i - start).ends_with("operator")) return function.substr(start, i - start);
  }
  return function.substr(start);
}

SiteFrame site_frame(const HeapFrame& frame) {
  if (frame.function == "???") {
    return {fmt::format("0x{:X}", frame.address), frame.object.empty() ? "" : "in " + frame.object};
  }
  if (frame.file.empty()) return {frame.function, ""};
  const auto slash = frame.file.rfind('/');
  const std::string_view name = std::string_view(frame.file).substr(slash == std::string::npos ? 0 : slash + 1);
  return {frame.function, fmt::format("{}:{}", name, frame.line)};
}

struct Walker {
  const std::vector<AddressRange>& executable;
  std::map<std::vector<SiteFrame>, uint64_t> sites;
  std::vector<HeapFrame> path;  // from the allocator outward

  void walk(const HeapTreeNode& node) {
    if (node.below_threshold) return;
    auto frame = parse_frame(node.frame);
    if (frame) path.push_back(std::move(*frame));
    if (node.callers.empty() && !path.empty()) add(node.bytes);
    for (const HeapTreeNode& caller : node.callers) walk(caller);
    if (frame) path.pop_back();
  }

  void add(uint64_t bytes) {
    auto own = [&](const HeapFrame& f) { return own_code(f, executable); };
    // A library linked into the executable (SQLite from its archive) has no
    // line tables where the node's own code has them: its frames go too.
    auto site = std::find_if(path.begin(), path.end(), [&](const HeapFrame& f) { return own(f) && !f.file.empty(); });
    if (site == path.end()) site = std::find_if(path.begin(), path.end(), own);
    // Memory a library took on its own is named by its first function that has a name.
    auto named = [](const HeapFrame& f) { return f.function != "???"; };
    if (site == path.end()) site = std::find_if(path.begin(), path.end(), named);
    if (site == path.end()) site = path.begin();
    std::vector<SiteFrame> frames;
    for (auto it = site; it != path.end(); ++it) {
      // Past the program's start the unwinder reads the stack's words as
      // frames, with neither name nor object: what the node was given, not code.
      if (it->function == "???" && it->object.empty() && it->file.empty()) break;
      frames.push_back(site_frame(*it));
    }
    sites[std::move(frames)] += bytes;
  }
};

}  // namespace

std::optional<HeapFrame> parse_frame(std::string_view text) {
  if (!text.starts_with("0x")) return std::nullopt;
  const auto colon = text.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  HeapFrame frame;
  const auto [end, error] = std::from_chars(text.data() + 2, text.data() + colon, frame.address, 16);
  if (error != std::errc() || end != text.data() + colon) return std::nullopt;
  split_place(text.substr(colon + 2), frame);
  return frame;
}

bool own_code(const HeapFrame& frame, const std::vector<AddressRange>& executable) {
  const bool inside = std::any_of(executable.begin(), executable.end(), [&](const AddressRange& range) {
    return frame.address >= range.start && frame.address < range.end;
  });
  if (!inside || frame.file.starts_with("/usr/")) return false;
  const std::string_view name = qualified_name(frame.function);
  return !name.starts_with("std::") && !name.starts_with("__gnu_cxx::") && !name.starts_with("__cxxabiv1::");
}

std::vector<HeapSite> heap_sites(const HeapTreeNode& tree, const std::vector<AddressRange>& executable,
                                 size_t most) {
  Walker walker{executable, {}, {}};
  walker.walk(tree);
  std::vector<HeapSite> sites;
  for (auto& [frames, bytes] : walker.sites) sites.push_back({bytes, frames});
  // Stable over the map's order, so ties come out by their frames.
  std::stable_sort(sites.begin(), sites.end(), [](const HeapSite& a, const HeapSite& b) { return a.bytes > b.bytes; });
  if (sites.size() > most) sites.resize(most);
  return sites;
}

}  // namespace kestrova
