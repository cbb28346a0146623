#include "report/words/call_path_text.h"

#include <fmt/format.h>

#include "report/words/words.h"

namespace kestrova::report {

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

std::string millions_text(double instructions) { return fmt::format("{:.2f}", instructions / 1e6); }

std::string_view cost_mark(CostBound bound) {
  switch (bound) {
    case CostBound::kExact: return "";
    case CostBound::kAtMost: return kAtMostMark;
    case CostBound::kAtLeast: return kAtLeastMark;
  }
  return "";
}

std::string side_cost_text(double instructions, CostBound bound) { return std::string(cost_mark(bound)) + millions_text(instructions); }

std::string cost_change_text(const SideCosts& cost) {
  // Which way each side's bound moves the true change: up (+1), down (-1).
  const auto pull = [](CostBound bound, int at_most) {
    return bound == CostBound::kAtMost ? at_most : bound == CostBound::kAtLeast ? -at_most : 0;
  };
  const int base = pull(cost.base_bound, +1), next = pull(cost.next_bound, -1);
  const std::string change = instructions_change_text(cost.next - cost.base);
  if (base != 0 && next != 0 && base != next) return "unknown";
  const int way = base != 0 ? base : next;
  return way == 0 ? change : std::string(way > 0 ? kAtLeastMark : kAtMostMark) + change;
}

std::string side_costs_text(const SideCosts& cost) {
  return fmt::format("{} M \u2192 {} M", side_cost_text(cost.base, cost.base_bound),
                     side_cost_text(cost.next, cost.next_bound));
}

}  // namespace kestrova::report
