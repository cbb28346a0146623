#include "report/call_path_text.h"

#include <algorithm>

#include <fmt/format.h>

#include "report/markdown.h"

namespace kestrova::report {
namespace {

std::string millions(double instructions) { return fmt::format("{:.2f}", instructions / 1e6); }

// The name without its parameters, at most `max_chars` characters: a longer
// one keeps its end, where nested names differ ("…CallbackCallTag::Run").
std::string name_in_column(std::string_view name, size_t max_chars) {
  std::string out = short_function_name(name);
  size_t chars = 0;
  for (const char c : out) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (chars <= max_chars) return out;
  size_t start = out.size();
  for (size_t kept = 0; start > 0 && kept + 1 < max_chars;) {
    if ((static_cast<unsigned char>(out[--start]) & 0xC0) != 0x80) ++kept;
  }
  return "\u2026" + out.substr(start);
}

}  // namespace

std::string short_function_name(std::string_view name) {
  // Demangled names nest: a return type, template arguments and parameter
  // lists in brackets, and groups such as "(anonymous namespace)" or
  // "{lambda(int)#1}" that are part of the name. At the top level, template
  // arguments become "<…>", the last group in parentheses is the parameters
  // (what follows it, " const", goes with them) and what comes before the
  // last space is the return type. An operator's own signs are no brackets.
  constexpr std::string_view kOperator = "operator", kSigns = "<>=!+-*/%^&|~[],";
  std::string out;
  size_t parameters = std::string::npos, after_space = 0;
  for (size_t i = 0; i < name.size();) {
    if (name.substr(i).starts_with(kOperator)) {
      size_t end = i + kOperator.size();
      if (name.substr(end).starts_with("()")) {
        end += 2;
      } else if (name.substr(end).starts_with(" ")) {
        ++end;  // "operator new", "operator bool": the space is the name's
      } else {
        while (end < name.size() && kSigns.find(name[end]) != std::string_view::npos) ++end;
      }
      out += name.substr(i, end - i);
      i = end;
      continue;
    }
    const char c = name[i];
    if (c == '<' || c == '(' || c == '{' || c == '[') {
      size_t end = i;
      for (int depth = 0; end < name.size(); ++end) {
        const char d = name[end];
        if (d == '<' || d == '(' || d == '{' || d == '[') ++depth;
        if ((d == '>' || d == ')' || d == '}' || d == ']') && --depth == 0) break;
      }
      end = std::min(end + 1, name.size());
      if (c == '(') parameters = out.size();
      out += c == '<' ? std::string_view("<\u2026>") : name.substr(i, end - i);
      i = end;
      continue;
    }
    // "std::operator<< <char>": a space before template arguments ends no type.
    const bool before_arguments = i + 1 < name.size() && name[i + 1] == '<';
    if (c == ' ' && parameters == std::string::npos && !before_arguments) after_space = out.size() + 1;
    out += c;
    ++i;
  }
  if (parameters != std::string::npos && parameters > after_space) out.resize(parameters);
  return after_space < out.size() ? out.substr(after_space) : out;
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
      std::string name = (i == 0 ? "" : "> ") + name_in_column(step.name, name_width);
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
  const size_t steps = path.steps.size();
  for (size_t i = 0; i < steps; ++i) {
    const PathStep& step = path.steps[i];
    if (i > 0 && i + kMarkdownLastSteps < steps) {
      if (i == 1) out += " \u203a \u2026";
      continue;
    }
    if (!out.empty()) out += " \u203a ";
    out += fmt::format("{} {} \u2192 {} M", markdown_text(short_function_name(step.name), 60), millions(step.cost.base),
                       millions(step.cost.next));
  }
  return out;
}

std::vector<std::string> call_path_items(const std::vector<PhasePaths>& graphs, const std::vector<Regression>& regressions,
                                         const std::string& phase) {
  std::vector<std::string> items;
  for (const Regression& regression : regressions) {
    const std::vector<CallPath>& paths = paths_under(graphs, regression);
    if (regression.phase == phase && !paths.empty()) items.push_back("  - call path: " + call_path_markdown(paths.front()));
  }
  return items;
}

}  // namespace kestrova::report
