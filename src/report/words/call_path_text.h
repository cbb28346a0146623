// Call paths in words, as every output names their functions and costs.
#pragma once

#include <string>
#include <string_view>

#include "report/judge/call_paths.h"

namespace kestrova::report {

// "refnode::Store::add(std::string const&) const" as "refnode::Store::add":
// the name without its parameters, for where space is short.
std::string short_function_name(std::string_view name);

// "250.96": instructions in millions.
std::string millions_text(double instructions);

// "≤ ", "≥ " or "": what marks a cost of this bound.
std::string_view cost_mark(CostBound bound);

// "250.96", "≤ 0.25" or "≥ 0.00": a side's cost in millions, marked where
// it is a bound (CostBound).
std::string side_cost_text(double instructions, CostBound bound);

// "+4.14 M" from base to new, marked as its sides' bounds make it: "≥ " or
// "≤ ", "unknown" where they pull both ways.
std::string cost_change_text(const SideCosts& cost);

// "250.96 M → 255.10 M": a step's inclusive cost, base → new, each marked
// as side_cost_text marks it.
std::string side_costs_text(const SideCosts& cost);

}  // namespace kestrova::report
