#include "report/call_path_text.h"

#include <algorithm>

#include <fmt/format.h>

#include "report/markdown.h"
#include "report/svg.h"

namespace kestrova::report {
namespace {

std::string millions(double instructions) { return fmt::format("{:.2f}", instructions / 1e6); }

}  // namespace

std::string short_function_name(std::string_view name) {
  // The parameters are the last group in parentheses at the top level: not
  // "(anonymous namespace)" within the name, nor an operator's own signs.
  constexpr std::string_view kOperator = "operator", kSigns = "<>=!+-*/%^&|~[],";
  int depth = 0;
  size_t parameters = std::string_view::npos;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name.substr(i).starts_with(kOperator)) {
      i += kOperator.size();
      if (name.substr(i).starts_with("()")) {
        i += 2;
      } else {
        while (i < name.size() && kSigns.find(name[i]) != std::string_view::npos) ++i;
      }
      if (i == name.size()) break;
    }
    const char c = name[i];
    if (c == '(' && depth == 0) parameters = i;
    if (c == '(' || c == '<' || c == '{' || c == '[') ++depth;
    if ((c == ')' || c == '>' || c == '}' || c == ']') && depth > 0) --depth;
  }
  if (parameters == std::string_view::npos || parameters == 0) return std::string(name);
  return std::string(name.substr(0, parameters));
}

std::string side_costs_text(const SideCosts& cost) {
  return fmt::format("{} M \u2192 {} M", millions(cost.base), millions(cost.next));
}

std::string call_paths_text(const std::vector<CallPath>& paths, size_t name_width) {
  std::string out;
  for (const CallPath& path : paths) {
    out += fmt::format("  call path to {}:\n", path.target);
    for (size_t i = 0; i < path.steps.size(); ++i) {
      const PathStep& step = path.steps[i];
      std::string name = (i == 0 ? "" : "> ") + fit(step.name, name_width);
      // Padded by characters, not bytes: a cut name ends in a 3-byte ellipsis.
      size_t chars = 0;
      for (const char c : name) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      name.append(name_width + 2 - std::min(chars, name_width + 2), ' ');
      out += fmt::format("    {}{:>9} M \u2192 {:>9} M  {:>10}\n", name, millions(step.cost.base), millions(step.cost.next),
                         instructions_change_text(step.cost.next - step.cost.base));
    }
  }
  return out;
}

std::string call_path_markdown(const CallPath& path) {
  std::string out;
  for (const PathStep& step : path.steps) {
    if (!out.empty()) out += " \u203a ";
    out += fmt::format("{} {} \u2192 {} M", markdown_text(short_function_name(step.name), 60), millions(step.cost.base),
                       millions(step.cost.next));
  }
  return out;
}

}  // namespace kestrova::report
