/*
 * Turns the JSON of one phase's call graph into a CallGraphRecord and stops at the first thing of
 * a wrong shape. The functions are read before the calls, because a call names its two ends by
 * their places among the functions already read. The caller gets a whole record or an error text,
 * never a partial graph.
 */
#include "report/read/call_graph_record.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "format/keys.h"
#include "report/read/figures.h"

namespace kestrova::report {
namespace {

using nlohmann::json;

bool is_count(const json& value) { return value.is_number_unsigned() && value.get<double>() <= kMaxFigure; }

// Null stands for both a missing key and a value that is no list. The pointer looks into `graph`,
// so it lasts no longer than that.
const json* list_at(const json& graph, std::string_view key) {
  auto found = graph.find(key);
  return found != graph.end() && found->is_array() ? &*found : nullptr;
}

}  // namespace

std::expected<CallGraphRecord, std::string> parse_call_graph(const json& graph, const std::string& field) {
  if (!graph.is_object()) return std::unexpected(field + " is not an object");
  const json* functions = list_at(graph, format::kGraphFunctions);
  const json* calls = list_at(graph, format::kGraphCalls);
  if (functions == nullptr || calls == nullptr) {
    return std::unexpected(fmt::format("{} lacks the lists {} and {}", field, format::kGraphFunctions, format::kGraphCalls));
  }
  CallGraphRecord record;
  for (const json& entry : *functions) {
    if (!entry.is_array() || entry.size() != 3 || !entry[0].is_string() || !is_count(entry[1]) || !is_count(entry[2])) {
      return std::unexpected(fmt::format("{}.{} holds an entry other than [name, self instructions, inclusive instructions]",
                                         field, format::kGraphFunctions));
    }
    record.functions.push_back({entry[0].get<std::string>(), entry[1].get<double>(), entry[2].get<double>()});
  }
  for (const json& entry : *calls) {
    // With three functions read, places 0 to 2 pass and 3 does not; with none, no call can pass.
    const auto is_place = [&](const json& value) {
      return value.is_number_unsigned() && value.get<uint64_t>() < record.functions.size();
    };
    if (!entry.is_array() || entry.size() != 3 || !is_place(entry[0]) || !is_place(entry[1]) || !is_count(entry[2])) {
      return std::unexpected(fmt::format("{}.{} holds an entry other than [caller, callee, instructions] with both "
                                         "functions among its {}",
                                         field, format::kGraphCalls, record.functions.size()));
    }
    record.calls.push_back({entry[0].get<size_t>(), entry[1].get<size_t>(), entry[2].get<double>()});
  }
  return record;
}

}  // namespace kestrova::report
