// One benchmark run: set-up, the four timed phases, the report, tear-down.
#pragma once

#include "run/args.h"
#include "run/run_context.h"

namespace kestrova {

// Runs the benchmark and returns the exit status: 0 all phases passed, 1 a
// phase failed, 2 the set-up failed, 128 + signal when interrupted. Nothing
// it started (node, scratch directory) outlives it.
[[nodiscard]] int run(const Args& args, const RunTimings& timings = {});

}  // namespace kestrova
