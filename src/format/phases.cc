/*
 * Ranks a phase by linear search; an unknown name gets 5, the array's length.
 */
#include "format/phases.h"

#include <algorithm>

namespace kestrova::format {

size_t phase_rank(std::string_view name) {
  return static_cast<size_t>(std::find(std::begin(kPhaseOrder), std::end(kPhaseOrder), name) - std::begin(kPhaseOrder));
}

}  // namespace kestrova::format
