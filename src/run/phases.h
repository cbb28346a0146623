// The timed phases. Each appends exactly one record to `ctx.phases`,
// whatever happens (the load phase only when asked for); none stops the run.
#pragma once

#include "run/args.h"
#include "run/run_context.h"

namespace kestrova {

// Adds `n` synthetic episodes one after another over the groups and sessions.
void phase_ingest(const Args& args, const RunTimings& timings, RunContext& ctx);

// The committed episodes the enrichment wait aims for: 98% of `n`, at least
// 1, and none when nothing was ingested; INT64_MAX for an `n` beyond it.
int64_t enrich_target(uint64_t n);

// Polls the committed-episode counts until they reach 98% of `n`, stall, or
// time out; then counts the entities.
void phase_enrich(const Args& args, const RunTimings& timings, RunContext& ctx);

// Runs `queries` searches over the groups, four query texts and two
// retriever set-ups.
void phase_search(const Args& args, const RunTimings& timings, RunContext& ctx);

// With --load-rps only: sends calls at that fixed rate for --load-s seconds
// without waiting for their answers, nine searches from the search phase's
// rotation to one AddEpisode of a new episode, and times each from when it
// was due as well as from when it was sent.
void phase_load(const Args& args, const RunTimings& timings, RunContext& ctx);

// Stops the node, relaunches it on the same data and times its return.
void phase_restart(const Args& args, const RunTimings& timings, RunContext& ctx);

}  // namespace kestrova
