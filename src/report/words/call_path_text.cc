#include "report/words/call_path_text.h"

#include <fmt/format.h>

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

std::string side_costs_text(const SideCosts& cost) {
  return fmt::format("{} M \u2192 {} M", millions_text(cost.base), millions_text(cost.next));
}

}  // namespace kestrova::report
