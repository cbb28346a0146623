#include "report/read/settings.h"

#include <set>

#include <fmt/format.h>

#include "format/keys.h"
#include "format/phases.h"
#include "format/run_defaults.h"

namespace kestrova::report {
namespace {

constexpr std::string_view kBudgetSetting = "budget_mb";
constexpr std::string_view kInstructionsSetting = "instructions";
constexpr std::string_view kHeapSetting = "heap";
// What the refusal calls the valgrind mode.
constexpr std::string_view kModeSetting = "how the node ran";

// --heap: under heaptrack, or in older documents massif.
bool with_heap(const RunFile& run) {
  return run.detail && (run.detail->valgrind_tool == format::kHeaptrack || run.detail->valgrind_tool == format::kMassif);
}

std::optional<int64_t> counter(const RunFile& run, std::string_view phase, std::string_view name) {
  auto found = run.phases.find(std::string(phase));
  if (found == run.phases.end()) return std::nullopt;
  auto value = found->second.counters.find(std::string(name));
  if (value == found->second.counters.end()) return std::nullopt;
  return value->second;
}

// Whole numbers in numeric order, then any other text.
struct NumbersFirst {
  bool operator()(const std::string& a, const std::string& b) const {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  }
};
using Values = std::set<std::string, NumbersFirst>;

// "300", "300 and 1200", "300, 600 and 1200".
std::string listed(const Values& values) {
  std::string out;
  size_t i = 0;
  for (const std::string& value : values) {
    if (i > 0) out += i + 1 == values.size() ? " and " : ", ";
    out += value;
    ++i;
  }
  return out;
}

// How a run's node ran, as its detail document says; none for a plain
// results file.
std::optional<std::string> mode_of(const RunFile& run) {
  if (!run.detail) return std::nullopt;
  if (run.detail->valgrind.empty()) return "without valgrind";
  return with_heap(run) ? "with --heap" : "with --instructions";
}

// How a run's node ran, as its enrich target tells: only under valgrind
// does the enrich wait for every episode. None where the run does not
// record both, or at one episode, where every target is all of them.
std::optional<std::string> mode_by_target(const RunFile& run) {
  const auto episodes = counter(run, format::kIngestPhase, format::kEpisodes);
  const auto target = counter(run, format::kEnrichPhase, format::kTarget);
  if (!episodes || !target || *episodes <= 1) return std::nullopt;
  return *target >= *episodes ? "under valgrind (--instructions or --heap)" : "without valgrind";
}

// Where the runs differ in the values `value_of` gives them: "300 and 1200
// in base" (or "in new", "in the set") for the first side whose runs
// differ, else "300 in base, 1200 in new"; none when they do not. A run
// without a value says nothing of it: a phase missing from a run is judged
// as a failure, not as other settings.
template <typename ValueOf>
std::optional<std::string> where_values_differ(const std::vector<RunFile>& base, const std::vector<RunFile>& next,
                                               ValueOf value_of) {
  auto values = [&](const std::vector<RunFile>& runs) {
    Values out;
    for (const RunFile& run : runs) {
      if (std::optional<std::string> value = value_of(run)) out.insert(*value);
    }
    return out;
  };
  const Values in_base = values(base), in_next = values(next);
  if (in_base.size() > 1) return fmt::format("{} in base", listed(in_base));
  if (in_next.size() > 1) return fmt::format("{} in {}", listed(in_next), base.empty() ? "the set" : "new");
  if (!in_base.empty() && !in_next.empty() && in_base != in_next) {
    return fmt::format("{} in base, {} in new", *in_base.begin(), *in_next.begin());
  }
  return std::nullopt;
}

}  // namespace

Settings settings_of(const RunFile& run) {
  Settings settings;
  const std::pair<std::string_view, std::string_view> counters[] = {
      {format::kIngestPhase, format::kEpisodes},
      {format::kEnrichPhase, format::kTarget},
      {format::kSearchPhase, format::kQueries},
      {format::kLoadPhase, format::kLoadRate}};
  for (const auto& [phase, name] : counters) {
    if (auto value = counter(run, phase, name)) settings.emplace(name, std::to_string(*value));
  }
  if (run.budget_mb) settings.emplace(kBudgetSetting, std::to_string(*run.budget_mb));
  // Only a detail document says whether the node ran under valgrind, and
  // with which tool.
  if (run.detail) {
    settings.emplace(kInstructionsSetting, run.detail->valgrind.empty() || with_heap(run) ? "off" : "on");
  }
  if (with_heap(run)) settings.emplace(kHeapSetting, "on");
  return settings;
}

std::optional<std::string> settings_difference(const std::vector<RunFile>& base, const std::vector<RunFile>& next) {
  // The valgrind mode first: it moves other settings (the enrich target)
  // and every figure, so it is the cause to name.
  if (auto mode = where_values_differ(base, next, mode_of)) {
    return fmt::format("runs differ in {}: {}", kModeSetting, *mode);
  }
  std::set<std::string> names;
  for (const auto* side : {&base, &next}) {
    for (const RunFile& run : *side) {
      for (const auto& [name, value] : settings_of(run)) names.insert(name);
    }
  }
  for (const std::string& name : names) {
    if (name == kInstructionsSetting || name == kHeapSetting) continue;  // the mode, above
    auto difference = where_values_differ(base, next, [&](const RunFile& run) -> std::optional<std::string> {
      const Settings settings = settings_of(run);
      auto found = settings.find(name);
      return found == settings.end() ? std::nullopt : std::optional(found->second);
    });
    if (!difference) continue;
    // Plain results files do not say how the node ran, but their targets do.
    if (name == format::kTarget) {
      if (auto mode = where_values_differ(base, next, mode_by_target)) {
        return fmt::format("runs differ in {}: {}, as the enrich targets tell ({})", kModeSetting, *mode, *difference);
      }
    }
    return fmt::format("runs differ in {}: {}", name, *difference);
  }
  return std::nullopt;
}

std::string series_suffix(const RunFile& run) {
  std::string suffix;
  auto add = [&](std::string_view tag, std::optional<int64_t> value, uint64_t standard) {
    if (!value || *value == static_cast<int64_t>(standard)) return;
    suffix += fmt::format("{}{}{}", suffix.empty() ? "@" : "-", tag, *value);
  };
  add("n", counter(run, format::kIngestPhase, format::kEpisodes), run_defaults::kEpisodes);
  add("q", counter(run, format::kSearchPhase, format::kQueries), run_defaults::kQueries);
  add("budget", run.budget_mb, run_defaults::kBudgetBytes >> 20);
  add("rps", counter(run, format::kLoadPhase, format::kLoadRate), 0);  // a run without a load phase has none
  // A run under valgrind is many times slower: a series of its own, one
  // per tool.
  if (run.detail && !run.detail->valgrind.empty()) {
    suffix += std::string(suffix.empty() ? "@" : "-") + (with_heap(run) ? "heap" : "instructions");
  }
  return suffix;
}

}  // namespace kestrova::report
