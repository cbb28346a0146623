#include "profile/callgrind_file.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "util/read_all.h"

namespace kestrova {
namespace {

constexpr std::string_view kInstructions = "Ir";

std::string_view trimmed(std::string_view text) {
  // Dropping "\r" as well lets text with CRLF line ends be read.
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The words are views into `text`, which must outlive them. A run of blanks separates like a
// single one and gives no empty word.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// A number as the format writes it: decimal, or hexadecimal after "0x".
std::optional<uint64_t> number(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars stops at the first character it cannot use, so the test for the end is what refuses
  // "12x". A sign, a bare "0x" and a value beyond 64 bits are refused too.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "+N", "-N", "*" (relative to the last cost line) or a number. Only the
// costs matter here, so a subposition is checked, not tracked.
bool is_subposition(std::string_view text) {
  if (text == "*") return true;
  // number takes no sign, so one is removed first: "+3" and "-0x10" pass, a lone "+" does not.
  if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
  return number(text).has_value();
}

// Recursion levels get their own names ("f'2"); they are one function.
std::string_view without_recursion_mark(std::string_view name) {
  // Only a last apostrophe with digits up to the end is cut off: "f'2" becomes "f", while "f'" and
  // "f'a" stay whole.
  const auto mark = name.rfind('\'');
  if (mark == std::string_view::npos || mark + 1 == name.size()) return name;
  const std::string_view level = name.substr(mark + 1);
  if (!std::all_of(level.begin(), level.end(), [](char c) { return c >= '0' && c <= '9'; })) return name;
  return name.substr(0, mark);
}

using SelfCosts = std::map<std::string, uint64_t>;  // ordered, so ties come out by name
using CallCosts = std::map<std::pair<std::string, std::string>, uint64_t>;

// The profile of these costs: functions by self cost, each with its
// inclusive cost, and the calls in order.
Profile profile_of(uint64_t instructions, const SelfCosts& self, const CallCosts& calls) {
  // A function whose lines are all calls has no self cost but is one; so
  // is one only ever called (in a call still running when the counters
  // were zeroed), which costs what the calls into it do.
  SelfCosts inclusive = self;
  for (const auto& [edge, cost] : calls) inclusive[edge.first] += cost;
  for (const auto& [edge, cost] : calls) {
    if (!self.contains(edge.second) && !inclusive.contains(edge.second)) inclusive[edge.second] = 0;
  }
  for (const auto& [edge, cost] : calls) {
    if (!self.contains(edge.second)) inclusive[edge.second] = std::max(inclusive[edge.second], cost);
  }
  Profile profile;
  profile.instructions = instructions;
  for (const auto& [name, cost] : inclusive) {
    const auto own = self.find(name);
    profile.functions.push_back({name, own == self.end() ? 0 : own->second, std::min(cost, instructions)});
  }
  std::stable_sort(profile.functions.begin(), profile.functions.end(),
                   [](const FunctionCost& a, const FunctionCost& b) { return a.instructions > b.instructions; });
  for (const auto& [edge, cost] : calls) profile.calls.push_back({edge.first, edge.second, cost});
  return profile;
}

// One part's layout: how many subpositions open a cost line, and where
// among its costs the instructions are.
struct Layout {
  size_t subpositions = 1;
  std::optional<size_t> instructions;
  // Holds for one part, while seen_events_ holds for the whole text: after a reset, cost lines
  // need an "events:" line of their own part.
  bool has_events = false;
};

class Reader {
 public:
  std::expected<Profile, std::string> read(std::string_view text) {
    size_t line_number = 0;
    while (!text.empty()) {
      const auto end = text.find('\n');
      const std::string_view line = trimmed(text.substr(0, end));
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      ++line_number;
      if (auto error = take(line)) return std::unexpected(fmt::format("line {}: {}", line_number, *error));
    }
    if (!seen_events_) return std::unexpected("no \"events:\" line");
    // Callgrind writes them last: without them the profile was cut short.
    if (!totals_) return std::unexpected("no \"totals:\" line: the profile is incomplete");
    if (*totals_ != sum_) {
      return std::unexpected(fmt::format("the totals say {} instructions, the cost lines add up to {}", *totals_, sum_));
    }
    return profile_of(sum_, self_, calls_);
  }

 private:
  // Why `line` cannot be read, if it cannot.
  std::optional<std::string> take(std::string_view line) {
    if (line.empty() || line.starts_with('#')) return std::nullopt;
    const char first = line.front();
    // Cost lines are told by their first character, before any search for "=" or ":".
    if ((first >= '0' && first <= '9') || first == '+' || first == '-' || first == '*') return cost_line(line);
    const auto equals = line.find('=');
    const auto colon = line.find(':');
    // Whichever sign comes first decides: "fn=(1) a::b" is a position although it has colons, and
    // "cmd: prog --x=1" is a header although it has an equals sign.
    if (equals != std::string_view::npos && (colon == std::string_view::npos || equals < colon)) {
      return position(line.substr(0, equals), trimmed(line.substr(equals + 1)));
    }
    if (colon != std::string_view::npos) return header(line.substr(0, colon), trimmed(line.substr(colon + 1)));
    return "neither a cost, a position nor a header: " + std::string(line.substr(0, 80));
  }

  std::optional<std::string> header(std::string_view key, std::string_view value) {
    // "totals" and "summary" may follow the cost lines of their own part, so they must not reset
    // the layout, which "totals" still needs. Another header after cost lines opens a new part.
    // The layout is cleared only if cost lines were read, so headers ahead of the first "part:"
    // keep their effect.
    if (key == "part" || (in_body_ && key != "totals" && key != "summary")) {
      // A new part: its header may lay its cost lines out anew.
      if (in_body_) layout_ = {};
      in_body_ = false;
    }
    if (key == "events") {
      layout_.has_events = seen_events_ = true;
      const auto names = words(value);
      const auto found = std::find(names.begin(), names.end(), kInstructions);
      if (found == names.end()) return "the events do not count instructions (\"Ir\"): " + std::string(value);
      // The index among the events is also the index among a line's costs: "events: Dr Ir" gives
      // 1.
      layout_.instructions = static_cast<size_t>(found - names.begin());
    } else if (key == "positions") {
      layout_.subpositions = std::max<size_t>(words(value).size(), 1);
    } else if (key == "totals") {
      const auto costs = words(value);
      // A totals line with no instruction column is passed over and leaves totals_ as it was.
      if (!layout_.instructions || *layout_.instructions >= costs.size()) return std::nullopt;
      const auto total = number(costs[*layout_.instructions]);
      if (!total) return "the totals are not numbers: " + std::string(value);
      // Each part has its own totals, while sum_ runs over the whole text, so they are added up:
      // parts of 300 and 200 must match a sum of 500.
      totals_ = totals_.value_or(0) + *total;
    }
    return std::nullopt;
  }

  std::optional<std::string> position(std::string_view key, std::string_view name) {
    if (key == "calls") {
      // Its cost line is the call's inclusive cost, not the caller's own.
      after_call_ = true;
      return std::nullopt;
    }
    std::string_view group;
    if (key == "fn" || key == "cfn") {
      group = "fn";
    } else if (key == "fl" || key == "fi" || key == "fe" || key == "cfi" || key == "cfl") {
      group = "fl";
    } else if (key == "ob" || key == "cob") {
      group = "ob";
    } else {
      return std::nullopt;  // jumps and anything newer: no cost of their own
    }
    std::string resolved;
    if (name.starts_with('(') && name.size() > 1 && name[1] >= '0' && name[1] <= '9') {
      const auto close = name.find(')');
      if (close == std::string_view::npos) return "an unclosed name id: " + std::string(name);
      const auto id = number(name.substr(1, close - 1));
      if (!id) return "a bad name id: " + std::string(name);
      const std::string_view given = trimmed(name.substr(close + 1));
      auto& names = names_[std::string(group)];
      if (given.empty()) {
        const auto found = names.find(*id);
        if (found == names.end()) return fmt::format("{}=({}) names nothing defined before", key, *id);
        resolved = found->second;
      } else {
        resolved = std::string(given);
        names[*id] = resolved;
      }
    } else {
      resolved = std::string(name);
    }
    if (key == "fn") {
      function_ = std::string(without_recursion_mark(resolved));
      callee_.reset();
    } else if (key == "cfn") {
      callee_ = std::string(without_recursion_mark(resolved));
    }
    return std::nullopt;
  }

  std::optional<std::string> cost_line(std::string_view line) {
    if (!layout_.has_events) return "a cost line before the \"events:\" line";
    in_body_ = true;
    const auto items = words(line);
    if (items.size() < layout_.subpositions) return "fewer subpositions than \"positions:\" names";
    for (size_t i = 0; i < layout_.subpositions; ++i) {
      if (!is_subposition(items[i])) return "not a subposition: " + std::string(items[i]);
    }
    uint64_t instructions = 0;
    for (size_t i = layout_.subpositions; i < items.size(); ++i) {
      const auto cost = number(items[i]);
      if (!cost) return "not a cost: " + std::string(items[i]);
      if (i - layout_.subpositions == *layout_.instructions) instructions = *cost;
    }
    if (!function_) return "a cost line before any \"fn=\"";
    if (std::exchange(after_call_, false)) {
      if (!callee_) return "a call without a \"cfn=\" naming the function called";
      if (*callee_ != *function_) calls_[{*function_, *callee_}] += instructions;
      return std::nullopt;
    }
    self_[*function_] += instructions;
    sum_ += instructions;
    return std::nullopt;
  }

  Layout layout_;
  bool seen_events_ = false;
  bool in_body_ = false;
  bool after_call_ = false;
  std::optional<std::string> function_;
  std::optional<std::string> callee_;  // of the next call line
  std::unordered_map<std::string, std::unordered_map<uint64_t, std::string>> names_;
  SelfCosts self_;
  CallCosts calls_;
  uint64_t sum_ = 0;
  std::optional<uint64_t> totals_;
};

}  // namespace

std::expected<Profile, std::string> parse_callgrind(std::string_view text) { return Reader().read(text); }

std::expected<Profile, std::string> read_callgrind(const std::filesystem::path& path) {
  auto text = read_all(path);
  if (!text) return std::unexpected(text.error());
  auto profile = parse_callgrind(*text);
  if (!profile) return std::unexpected(path.string() + ": " + profile.error());
  return profile;
}

Profile merged(const std::vector<Profile>& profiles) {
  uint64_t instructions = 0;
  SelfCosts self;
  CallCosts calls;
  for (const Profile& profile : profiles) {
    instructions += profile.instructions;
    for (const FunctionCost& function : profile.functions) self[function.name] += function.instructions;
    for (const CallCost& call : profile.calls) calls[{call.caller, call.callee}] += call.instructions;
  }
  return profile_of(instructions, self, calls);
}

std::vector<FunctionCost> largest(const Profile& profile, size_t n) {
  // An `n` beyond the end gives the whole list. The result is the largest only because the
  // functions are already sorted by falling cost.
  const auto count = std::min(n, profile.functions.size());
  return {profile.functions.begin(), profile.functions.begin() + static_cast<std::ptrdiff_t>(count)};
}

}  // namespace kestrova
