// The searches the search phase makes in turn, which the load phase repeats:
// over the groups, four query texts, edges and entity nodes alternately.
#pragma once

#include <cstdint>
#include <string>

#include "run/run_context.h"

namespace kestrova {

inline constexpr uint32_t kSearchLimit = 20;

struct SearchTurn {
  std::string group;
  const std::string& query;
  bool edges;  // over edges (facts), else over entity nodes
};

// The `i`-th search (from 0) over the first `groups` of `group_list`.
SearchTurn search_turn(const GroupList& group_list, uint64_t groups, uint64_t i);

}  // namespace kestrova
