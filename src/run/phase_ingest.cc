/*
 * Adds args.n episodes to the node one after another, timing the whole run and gathering the
 * calls' figures. An interrupt or the first failed add ends the loop, yet the record is still
 * finished and appended, so the phase appears in the results either way.
 */
#include "format/keys.h"
#include "format/phases.h"
#include "gen/episode_text.h"
#include "rpc/queries.h"
#include "run/episode_place.h"
#include "run/measure.h"
#include "run/phases.h"
#include "run/progress.h"
#include "util/interrupt.h"
#include "util/say.h"

namespace kestrova {

void phase_ingest(const Args& args, const RunTimings& timings, RunContext& ctx) {
  say("[ingest] {} episodes\xe2\x80\xa6", args.n);
  PhaseClock clock(*ctx.sampler, ctx.node->pid());
  CallStats calls;
  bool failed = false;
  Progress progress("[ingest]", "episodes", args.n);
  for (uint64_t i = 0; i < args.n && !interrupted(); ++i) {
    const EpisodePlace place = episode_place(args, ctx, i);
    auto added = add_episode(*ctx.channel, place.group, place.session, episode_text(i), timings.retry, &calls);
    if (!added) {
      // An add can fail because the run was interrupted; that is not held against the node, so
      // failed stays false.
      if (interrupted()) break;
      say("[ingest] AddEpisode failed at episode {}: {}", i, added.error());
      failed = true;
      break;
    }
    progress.update(i + 1);
  }
  Phase phase = clock.finish({.name = format::kIngestPhase,
                              .extras = {{format::kEpisodes, static_cast<int64_t>(args.n)}},
                              .failed = failed});
  phase.detail.calls = {{format::kAddEpisodeCalls, std::move(calls)}};
  ctx.phases.push_back(std::move(phase));
}

}  // namespace kestrova
