#include <algorithm>
#include <cmath>
#include <mutex>

#include "format/keys.h"
#include "format/phases.h"
#include "gen/episode_text.h"
#include "rpc/calls_in_flight.h"
#include "run/episode_place.h"
#include "run/load_plan.h"
#include "run/measure.h"
#include "run/phases.h"
#include "run/search_rotation.h"
#include "util/interrupt.h"
#include "util/say.h"

namespace kestrova {
namespace {

using Clock = std::chrono::steady_clock;

// One kind of call's latency, from when each call was due and from when it
// was sent: a sender that waited for a stalled node would hide the stall
// from the second and not from the first.
struct KindTally {
  CallStats corrected;
  CallStats uncorrected;
};

// What a call's latency counts from: when it was due and when it was sent;
// and the phase's start, for the second its answer came in.
struct CallTimes {
  Clock::time_point start, due, sent;
};

// What the answers, on gRPC's threads, hand to the phase.
struct Tally {
  std::mutex mutex;
  KindTally search, add;
  uint64_t failures = 0;
  std::string first_error;
  std::vector<uint64_t> answered_per_second;  // within the sending window

  void count(KindTally& kind, const CallTimes& times, const Answer& answer) {
    std::lock_guard lock(mutex);
    for (CallStats* stats : {&kind.corrected, &kind.uncorrected}) {
      ++stats->calls;
      if (!answer.error.empty()) ++stats->failures;
    }
    if (!answer.error.empty()) {
      if (failures++ == 0) first_error = answer.error;
      return;
    }
    kind.corrected.latency.record(answer.at - times.due);
    kind.uncorrected.latency.record(answer.at - times.sent);
    const auto second = static_cast<uint64_t>((answer.at - times.start) / std::chrono::seconds(1));
    if (second < answered_per_second.size()) ++answered_per_second[second];
  }
};

// What the phase gathers as it sends, and as the answers come.
struct LoadState {
  Tally tally;
  LoadCounts counts;
  LoadDetail load;
  uint64_t searches = 0, adds = 0;
};

// Until fewer than the limit are out: false when `until` came first or the
// run was interrupted.
bool wait_for_a_slot(CallsInFlight& calls, const RunTimings& timings, Clock::time_point until) {
  while (!interrupted()) {
    const auto now = Clock::now();
    if (now >= until) return false;
    if (calls.wait_below(timings.load_calls_out_limit, std::min(until, now + timings.load_slot_poll))) return true;
  }
  return false;
}

// Sends call `i` of the plan: an AddEpisode of a new episode, numbered on
// from the ingest's, or the search rotation's next search.
void send_call(const Args& args, const RunContext& ctx, uint64_t i, const CallTimes& times, CallsInFlight& calls,
               LoadState& state) {
  Tally& tally = state.tally;
  if (load_adds(i)) {
    const uint64_t k = args.n + state.adds++;
    const EpisodePlace place = episode_place(args, ctx, k);
    calls.add_episode(place.group, place.session, episode_text(k),
                      [&tally, times](const Answer& answer) { tally.count(tally.add, times, answer); });
    return;
  }
  const SearchTurn turn = search_turn(ctx.group_list, args.groups, state.searches++);
  calls.search(turn.group, turn.query, kSearchLimit, turn.edges,
               [&tally, times](const Answer& answer) { tally.count(tally.search, times, answer); });
}

// Sends the calls due in the --load-s seconds and waits for their answers
// until the phase must end; whatever is still out then is cancelled and
// counts as failed. Returns once every call is gone.
void send_due_calls(const Args& args, const RunTimings& timings, RunContext& ctx, LoadState& state) {
  LoadCounts& counts = state.counts;
  const auto start = Clock::now();
  const auto window_end = start + std::chrono::seconds(args.load_s);
  CallsInFlight calls(*ctx.channel);
  // The clock of due times never waits for an answer: a call is sent when
  // it is due, or at once when the sender is behind. The phase ends at
  // --load-s plus the call limit; a sender still behind then stops, and
  // the calls it did not send count against the rate.
  const auto last_send = window_end + ctx.channel->call_limit;
  for (uint64_t i = 0; i < counts.due; ++i) {
    const auto due = start + load_due(i, counts.rate);
    if (const auto now = Clock::now(); now < due && !pause_for(due - now)) break;
    auto sent = Clock::now();
    if (sent >= last_send) break;
    state.load.send_lag.record(sent - due);
    // A call held back waits for one out to end; its latency still counts
    // from when it was due, so the node's worst moments stay in the figures.
    if (calls.out() >= timings.load_calls_out_limit) {
      ++counts.held_back;
      if (!wait_for_a_slot(calls, timings, last_send)) break;
      sent = Clock::now();
    } else if (sent < window_end) {
      ++counts.sent_in_time;
    }
    ++counts.sent;
    send_call(args, ctx, i, {.start = start, .due = due, .sent = sent}, calls, state);
  }
  if (!interrupted() && !calls.wait_idle(last_send)) {
    say("[load] {} calls still unanswered when the phase had to end; cancelled", calls.out());
  }
  calls.cancel_all();
}

// Says why the phase fails, if it does: the rate not kept, calls due that
// were never sent, or calls that failed.
bool load_failed(const LoadState& state) {
  bool failed = false;
  if (auto shortfall = rate_shortfall(state.counts)) {
    say("[load] {}", *shortfall);
    failed = true;
  }
  if (auto unsent = unsent_calls(state.counts)) {
    say("[load] {}", *unsent);
    failed = true;
  }
  if (state.tally.failures > 0) {
    say("[load] {} of {} calls failed; the first: {}", state.tally.failures, state.counts.sent,
        state.tally.first_error);
    failed = true;
  }
  return failed;
}

Phase load_record(PhaseClock& clock, LoadState& state, bool failed) {
  Phase phase = clock.finish({.name = format::kLoadPhase,
                              .extras = {{format::kLoadRate, static_cast<int64_t>(state.counts.rate)},
                                         {format::kCallsSent, static_cast<int64_t>(state.counts.sent)},
                                         {format::kCallsFailed, static_cast<int64_t>(state.tally.failures)},
                                         {format::kAchievedRps, std::llround(state.load.achieved_rps)}},
                              .failed = failed});
  Tally& tally = state.tally;
  phase.detail.calls = {{format::kSearchCalls, std::move(tally.search.corrected)},
                        {format::kAddEpisodeCalls, std::move(tally.add.corrected)},
                        {format::kSearchUncorrected, std::move(tally.search.uncorrected)},
                        {format::kAddEpisodeUncorrected, std::move(tally.add.uncorrected)}};
  phase.detail.load = std::move(state.load);
  return phase;
}

}  // namespace

void phase_load(const Args& args, const RunTimings& timings, RunContext& ctx) {
  if (!args.load_rps) return;
  const uint64_t rate = *args.load_rps;
  say("[load] {} calls/s for {} s\xe2\x80\xa6", rate, args.load_s);
  PhaseClock clock(*ctx.sampler, ctx.node->pid());
  LoadState state;
  state.tally.answered_per_second.assign(args.load_s, 0);
  state.load = {.rate_rps = rate, .mix_pct = {{format::kSearchCalls, 100 - 100 / kLoadAddEvery},
                                              {format::kAddEpisodeCalls, 100 / kLoadAddEvery}}};
  // Call i is due before the window ends exactly when i < rate * seconds.
  state.counts = {.rate = rate, .seconds = args.load_s, .due = rate * args.load_s};
  send_due_calls(args, timings, ctx, state);
  // Every answer has been counted: the calls are gone.
  for (uint64_t n : state.tally.answered_per_second) state.counts.answered += n;
  state.load.achieved_rps = achieved_rate(state.counts);
  state.load.sent = {{format::kSearchCalls, state.searches}, {format::kAddEpisodeCalls, state.adds}};
  state.load.answered_per_second = state.tally.answered_per_second;
  const bool failed = !interrupted() && load_failed(state);
  ctx.phases.push_back(load_record(clock, state, failed));
}

}  // namespace kestrova
