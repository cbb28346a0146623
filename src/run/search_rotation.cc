/*
 * Derives a search from its index by remainders alone, with no state kept between calls.
 */
#include "run/search_rotation.h"

#include <array>

namespace kestrova {
namespace {

const std::array<std::string, 4> kQueries = {
    "Entity_A affiliated organization",
    "Entity_B relation graph memory",
    "affiliated entity vector index",
    "synthetic person organization enrichment",
};

}  // namespace

SearchTurn search_turn(const GroupList& group_list, uint64_t groups, uint64_t i) {
  // `groups` must not be 0. Turn 5 over 3 groups takes group 2, query 1 and entity nodes.
  return {group_list[i % groups], kQueries[i % kQueries.size()], i % 2 == 0};
}

}  // namespace kestrova
