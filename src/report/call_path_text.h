// The call paths in words: under a regression line of kestrova-report's
// text output, and on one line of the Markdown summary.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/call_paths.h"

namespace kestrova::report {

// "refnode::Store::add(std::string const&) const" as "refnode::Store::add":
// the name without its parameters, for where space is short.
std::string short_function_name(std::string_view name);

// "250.96 M → 255.10 M": a step's inclusive cost, base → new.
std::string side_costs_text(const SideCosts& cost);

// A block per path, each line indented: the target, then a line per step
// from the entry point (a call marked "> ") with base → new and the change:
//   "  call path to refnode::hash_rounds(int):\n"
//   "    start_thread             250.96 M →    255.10 M     +4.14 M\n"
//   "    > refnode::search         10.00 M →     14.14 M     +4.14 M\n"
// The steps' names are short (no parameters), at most `name_width`
// characters, a longer one cut at its start.
std::string call_paths_text(const std::vector<CallPath>& paths, size_t name_width = 70);

// The path on one line of Markdown, names short and escaped: the entry
// point and the last kMarkdownLastSteps steps, "…" for those between:
// "clone 250.96 → 255.10 M › … › refnode::search 10.00 → 14.14 M › …".
inline constexpr size_t kMarkdownLastSteps = 5;
std::string call_path_markdown(const CallPath& path);

// The Markdown list items under `phase`'s line of regressions: for each of
// its regressions with paths (a regressed instruction count), the top one:
// "  - call path: …".
std::vector<std::string> call_path_items(const std::vector<PhasePaths>& graphs, const std::vector<Regression>& regressions,
                                         const std::string& phase);

}  // namespace kestrova::report
