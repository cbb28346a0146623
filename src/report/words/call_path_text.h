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

// "250.96 M → 255.10 M": a step's inclusive cost, base → new.
std::string side_costs_text(const SideCosts& cost);

}  // namespace kestrova::report
