/*
 * Runs the requested searches one at a time, each turn choosing an edge or a node search, and adds
 * up hits and failures as answers come back. Call statistics gather in two records, one for each
 * kind of search, and are merged only when the phase's record is built. An interrupt ends the loop
 * early; the record is then still appended, but not marked failed.
 */
#include <string>

#include "format/keys.h"
#include "format/phases.h"
#include "rpc/queries.h"
#include "run/measure.h"
#include "run/phases.h"
#include "run/progress.h"
#include "run/search_rotation.h"
#include "util/interrupt.h"
#include "util/say.h"

namespace kestrova {

void phase_search(const Args& args, const RunTimings& timings, RunContext& ctx) {
  say("[search] {} queries\xe2\x80\xa6", args.queries);
  PhaseClock clock(*ctx.sampler, ctx.node->pid());
  CallStats edge_calls, node_calls;
  uint64_t total_hits = 0, failures = 0;
  std::string first_error;
  Progress progress("[search]", "searches", args.queries);
  for (uint64_t i = 0; i < args.queries && !interrupted(); ++i) {
    const SearchTurn turn = search_turn(ctx.group_list, args.groups, i);
    auto hits = turn.edges
                    ? search_edges(*ctx.channel, turn.group, turn.query, kSearchLimit, timings.retry, &edge_calls)
                    : search_nodes(*ctx.channel, turn.group, turn.query, kSearchLimit, timings.retry, &node_calls);
    if (hits) {
      total_hits += *hits;
    } else if (failures++ == 0) {
      // The test looks at the count before it is raised, so only the first failure's text is kept
      // while each failure is counted.
      first_error = hits.error();
    }
    progress.update(i + 1);
  }
  // A search that gave up counts no hits; saying so once keeps a dead node
  // from passing as a graph that merely found little.
  const bool failed = failures > 0 && !interrupted();
  if (failed) say("[search] {} of {} searches failed; the first: {}", failures, args.queries, first_error);
  Phase phase = clock.finish({.name = format::kSearchPhase,
                              .extras = {{format::kQueries, static_cast<int64_t>(args.queries)},
                                         {format::kTotalHits, static_cast<int64_t>(total_hits)}},
                              .failed = failed});
  // The merged entry has to come first: a braced list is evaluated left to right, and the two
  // entries after it move from the records it reads.
  phase.detail.calls = {{format::kSearchCalls, merged(edge_calls, node_calls)},
                        {format::kSearchEdgesCalls, std::move(edge_calls)},
                        {format::kSearchNodesCalls, std::move(node_calls)}};
  ctx.phases.push_back(std::move(phase));
}

}  // namespace kestrova
