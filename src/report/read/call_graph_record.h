// A phase's call graph as one run's detail document gives it (its shape is
// in src/format/keys.h): the functions with their self and
// inclusive instructions, and the calls between them.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrova::report {

struct GraphFunction {
  std::string name;
  double self = 0, inclusive = 0;
};

struct GraphCall {
  size_t caller = 0, callee = 0;  // places in the functions
  double instructions = 0;        // what the calls cost the caller, the callee's work included
};

struct CallGraphRecord {
  std::vector<GraphFunction> functions;
  std::vector<GraphCall> calls;
};

// Reads `graph`, the value of a phase's call graph; errors name `field`
// and what is wrong with it: a list that is not one, an entry of another
// shape, a place beyond the functions, or a count that is not a whole
// number up to the largest figure the report believes.
[[nodiscard]] std::expected<CallGraphRecord, std::string> parse_call_graph(const nlohmann::json& graph,
                                                                           const std::string& field);

}  // namespace kestrova::report
