// The phases' names as the results file keys them, and the order a run
// makes them in, which every output follows.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrova::format {

inline constexpr std::string_view kIngestPhase = "ingest";
inline constexpr std::string_view kEnrichPhase = "enrich";
inline constexpr std::string_view kSearchPhase = "search";
inline constexpr std::string_view kLoadPhase = "load";  // between search and restart, when asked for
inline constexpr std::string_view kRestartPhase = "restart";

inline constexpr std::string_view kPhaseOrder[] = {kIngestPhase, kEnrichPhase, kSearchPhase, kLoadPhase,
                                                   kRestartPhase};

// The place of `name` in kPhaseOrder; a phase it does not name comes after
// all of them.
size_t phase_rank(std::string_view name);

}  // namespace kestrova::format
