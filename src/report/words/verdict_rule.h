// The rule by which a figure and a phase regress, worded once: the help
// prints it as lines, the page as one paragraph.
#pragma once

#include <string>
#include <vector>

namespace kestrova::report {

// The rule as the help prints it, every figure in it taken from the
// settings that judge (noise factor, clock steps, the figures' own
// thresholds, how many functions and sites are listed, the least number of
// runs). It refers to the floors and own thresholds as "(below)": a reader
// finds them after it.
std::vector<std::string> verdict_rule_lines();

}  // namespace kestrova::report
