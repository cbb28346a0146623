// What fails a phase whatever its work: a node gone by its end, and a node
// over the memory budget it was given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "run/args.h"
#include "run/run_context.h"

namespace kestrova {

// Why `phase` broke the node's memory budget, or none: its peak, exact where
// measured and sampled otherwise, above `budget_bytes`.
std::optional<std::string> over_budget(const Phase& phase, uint64_t budget_bytes);

// Under valgrind the node's memory is partly valgrind's, so the budget is
// not held to it: says so once, before the phases.
void say_whether_budget_checked(const RunContext& ctx);

// Judges the phase just appended (if the phase appended one): a node that is
// gone by its end has no memory then and failed the phase; a peak over the
// budget fails it, with one line.
void check_phase(const Args& args, RunContext& ctx, size_t phases_before);

}  // namespace kestrova
