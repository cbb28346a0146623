/*
 * Picks group and session by separate remainders of k: with 2 groups and 4 sessions, episode 6
 * gets group_list[0] and s2.
 */
#include "run/episode_place.h"

#include <fmt/format.h>

namespace kestrova {

EpisodePlace episode_place(const Args& args, const RunContext& ctx, uint64_t k) {
  std::string group = ctx.group_list[k % args.groups];
  std::string session = fmt::format("{}:{}:s{}", group, ctx.run_tag, k % args.sessions);
  return {std::move(group), std::move(session)};
}

}  // namespace kestrova
