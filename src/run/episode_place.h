// Where each episode goes, over the groups and their sessions: the ingest
// adds episodes 0 to n - 1, and the load phase's adds number on from there.
#pragma once

#include <cstdint>
#include <string>

#include "run/args.h"
#include "run/run_context.h"

namespace kestrova {

struct EpisodePlace {
  std::string group;
  std::string session;  // "{group}:{run tag}:s{k % sessions}"
};

// The `k`-th episode's (from 0) group, one of the first `args.groups` in
// turn, and its session there, one of `args.sessions` in turn.
EpisodePlace episode_place(const Args& args, const RunContext& ctx, uint64_t k);

}  // namespace kestrova
