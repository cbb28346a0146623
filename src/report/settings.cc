#include "report/settings.h"

#include <set>

#include <fmt/format.h>

#include "util/results_format.h"
#include "util/run_defaults.h"

namespace kestrova::report {
namespace {

namespace format = results_format;

constexpr std::string_view kBudgetSetting = "budget_mb";
constexpr std::string_view kInstructionsSetting = "instructions";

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

// A run without the phase that records a setting says nothing of it: a
// phase missing from a run is judged as a failure, not as other settings.
Values values_of_setting(const std::vector<RunFile>& runs, const std::string& name) {
  Values values;
  for (const RunFile& run : runs) {
    const Settings settings = settings_of(run);
    if (auto found = settings.find(name); found != settings.end()) values.insert(found->second);
  }
  return values;
}

}  // namespace

Settings settings_of(const RunFile& run) {
  Settings settings;
  const std::pair<std::string_view, std::string_view> counters[] = {
      {"ingest", format::kEpisodes}, {"enrich", format::kTarget}, {"search", format::kQueries},
      {"load", format::kLoadRate}};
  for (const auto& [phase, name] : counters) {
    if (auto value = counter(run, phase, name)) settings.emplace(name, std::to_string(*value));
  }
  if (run.budget_mb) settings.emplace(kBudgetSetting, std::to_string(*run.budget_mb));
  // Only a detail document says whether the node ran under valgrind.
  if (run.detail) settings.emplace(kInstructionsSetting, run.detail->valgrind.empty() ? "off" : "on");
  return settings;
}

std::optional<std::string> settings_difference(const std::vector<RunFile>& base, const std::vector<RunFile>& next) {
  std::set<std::string> names;
  for (const auto* side : {&base, &next}) {
    for (const RunFile& run : *side) {
      for (const auto& [name, value] : settings_of(run)) names.insert(name);
    }
  }
  for (const std::string& name : names) {
    const Values in_base = values_of_setting(base, name), in_next = values_of_setting(next, name);
    if (in_base.size() > 1) return fmt::format("runs differ in {}: {} in base", name, listed(in_base));
    if (in_next.size() > 1) return fmt::format("runs differ in {}: {} in {}", name, listed(in_next), base.empty() ? "the set" : "new");
    if (!in_base.empty() && !in_next.empty() && in_base != in_next) {
      return fmt::format("runs differ in {}: {} in base, {} in new", name, *in_base.begin(), *in_next.begin());
    }
  }
  return std::nullopt;
}

std::string series_suffix(const RunFile& run) {
  std::string suffix;
  auto add = [&](std::string_view tag, std::optional<int64_t> value, uint64_t standard) {
    if (!value || *value == static_cast<int64_t>(standard)) return;
    suffix += fmt::format("{}{}{}", suffix.empty() ? "@" : "-", tag, *value);
  };
  add("n", counter(run, "ingest", format::kEpisodes), run_defaults::kEpisodes);
  add("q", counter(run, "search", format::kQueries), run_defaults::kQueries);
  add("budget", run.budget_mb, run_defaults::kBudgetBytes >> 20);
  add("rps", counter(run, "load", format::kLoadRate), 0);  // a run without a load phase has none
  // A run under valgrind is many times slower: a series of its own.
  if (run.detail && !run.detail->valgrind.empty()) suffix += suffix.empty() ? "@instructions" : "-instructions";
  return suffix;
}

}  // namespace kestrova::report
