// Where each phase's instructions went, on the page: the functions whose
// median self cost changed most between base and new.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "report/judge/function_costs.h"

namespace kestrova::report {

// A section with one table per phase (function, base and new median self
// cost, change, share of the phase); empty when no phase has any change.
std::string function_tables(const std::vector<std::pair<std::string, std::vector<FunctionChange>>>& by_phase);

}  // namespace kestrova::report
