#include "profile/heap_sites.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

namespace kestrova {
namespace {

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
  if (frame.function.empty()) {
    return {fmt::format("0x{:X}", frame.address), frame.object.empty() ? "" : "in " + frame.object};
  }
  if (frame.file.empty()) return {frame.function, ""};
  const auto slash = frame.file.rfind('/');
  const std::string_view name = std::string_view(frame.file).substr(slash == std::string::npos ? 0 : slash + 1);
  return {frame.function, fmt::format("{}:{}", name, frame.line)};
}

}  // namespace

bool own_code(const HeapFrame& frame) {
  if (!frame.in_executable || frame.file.starts_with("/usr/")) return false;
  const std::string_view name = qualified_name(frame.function);
  return !name.starts_with("std::") && !name.starts_with("__gnu_cxx::") && !name.starts_with("__cxxabiv1::");
}

std::vector<SiteFrame> site_of(const std::vector<HeapFrame>& path) {
  // A library linked into the executable (SQLite from its archive) has no
  // line tables where the node's own code has them: its frames go too.
  auto site = std::find_if(path.begin(), path.end(), [](const HeapFrame& f) { return own_code(f) && !f.file.empty(); });
  if (site == path.end()) site = std::find_if(path.begin(), path.end(), own_code);
  // Memory a library took on its own is named by its first function that has a name.
  if (site == path.end()) {
    site = std::find_if(path.begin(), path.end(), [](const HeapFrame& f) { return !f.function.empty(); });
  }
  if (site == path.end()) site = path.begin();
  std::vector<SiteFrame> frames;
  for (auto it = site; it != path.end(); ++it) frames.push_back(site_frame(*it));
  return frames;
}

}  // namespace kestrova
