// What running the node under valgrind changes in a run's limits, and what
// --instructions makes of its counts.
#include "run/instruction_count.h"

#include <tuple>

#include <gtest/gtest.h>

#include "run/valgrind_mode.h"

namespace kestrova {
namespace {

using std::chrono::milliseconds;

// Two kinds of setting are told apart here: limits on how long to wait are multiplied, while the
// pauses between two looks keep their length.
TEST(ScaledLimits, LimitsGrowPausesDoNot) {
  RunTimings timings;
  timings.connect_limit = milliseconds(300);
  timings.call_limit = milliseconds(2000);
  // A third of the largest duration overflows when multiplied by 20, so this limit shows that the
  // product is held at the maximum.
  timings.serving_limit = milliseconds::max() / 3;
  timings.enrich_stall_s = 7;
  const RunTimings scaled = scaled_limits(timings, 20);
  EXPECT_EQ(scaled.connect_limit, milliseconds(6000));
  EXPECT_EQ(scaled.call_limit, milliseconds(40000));
  EXPECT_EQ(scaled.configure.registration_window, timings.configure.registration_window * 20);
  EXPECT_EQ(scaled.pipeline_limit, timings.pipeline_limit * 20);
  EXPECT_EQ(scaled.embedder_limit, timings.embedder_limit * 20);
  EXPECT_EQ(scaled.node.grace, timings.node.grace * 20);
  EXPECT_EQ(scaled.serving_limit, milliseconds::max());  // held, not overflowed
  EXPECT_EQ(scaled.readiness_poll, timings.readiness_poll);
  EXPECT_EQ(scaled.enrich_poll, timings.enrich_poll);
  EXPECT_EQ(scaled.serving_poll, timings.serving_poll);
  EXPECT_EQ(scaled.idle_pause, timings.idle_pause);
  EXPECT_EQ(scaled.node.poll, timings.node.poll);
  // The stall limit is a plain count of seconds, not a duration, but scales the same way: 7 * 20 =
  // 140.
  EXPECT_EQ(scaled.enrich_stall_s, 140u);
  EXPECT_EQ(scaled.limit_scale, 20u);
  // Scaling what is already scaled multiplies again. Both 140 and the recorded scale of 20 would
  // overflow with this factor, so both stop at UINT64_MAX.
  const RunTimings twice = scaled_limits(scaled, UINT64_MAX / 2);
  EXPECT_EQ(twice.enrich_stall_s, UINT64_MAX);  // held, not overflowed
  EXPECT_EQ(twice.limit_scale, UINT64_MAX);
}

// Either tool scales the limits, once, the option's stall among them;
// without one they are as given.
// Valgrind slows the node many times over; heaptrack's library, a few.
TEST(RunTimings, ScaledUnderValgrindOnly) {
  const RunTimings given;
  // Only the first entry names the tuple type, and the others take it from there. Counting
  // instructions gives a scale of 20; heap profiling alone leaves it at 1.
  for (const auto& [instructions, heap, scale] : {std::tuple{false, false, 1}, {true, false, 20}, {false, true, 1}}) {
    const RunTimings timings =
        run_timings(Args{.enrich_stall_s = 9, .instructions = instructions, .heap = heap}, given);
    EXPECT_EQ(timings.connect_limit, given.connect_limit * scale) << instructions << heap;
    // The stall limit comes from the option and not from the given timings, and is scaled after
    // that: 9 s becomes 180 s under valgrind.
    EXPECT_EQ(timings.enrich_stall_s, 9u * scale) << instructions << heap;
    EXPECT_EQ(timings.limit_scale, static_cast<uint64_t>(scale)) << instructions << heap;
  }
}

// A profile whose single function carries the whole count, so that a merge shows both in the total
// and in the number of functions.
Profile profile(uint64_t instructions, std::string name) {
  return {.instructions = instructions, .functions = {{std::move(name), instructions}}};
}

// Returns the reason given for the instruction count, or an empty string when there is none, which
// lets the tables below write "" for no reason.
std::string missing(const Phase& phase) {
  for (const auto& [figure, why] : phase.detail.missing) {
    if (figure == "node_instructions") return why;
  }
  return "";
}

TEST(FoldEnrichIntoIngest, IngestCountsBothEnrichNeither) {
  struct Case {
    const char* what;
    std::optional<Profile> ingest, enrich;
    // Empty when ingest must end up without a count.
    std::optional<uint64_t> folded;
    std::string ingest_missing;
    std::string enrich_why = "";  // why enrich's own count was not made
  };
  // With both counted, 500 + 20 = 520. If either half is absent ingest gets no figure, since a
  // partial sum would pass for the whole. When ingest itself was not counted, the fold adds no
  // reason of its own.
  const Case cases[] = {
      {"both counted", profile(500, "add"), profile(20, "enrich"), 520, ""},
      {"enrich not counted", profile(500, "add"), std::nullopt, std::nullopt, "enrich's share was not counted"},
      {"ingest not counted", std::nullopt, profile(20, "enrich"), std::nullopt, ""},
      // Enrich's own reason goes with ingest's figure rather than being lost.
      {"enrich's dump failed", profile(500, "add"), std::nullopt, std::nullopt,
       "enrich's share was not counted (cannot dump the profile: vgdb exited with status 1)",
       "cannot dump the profile: vgdb exited with status 1"},
  };
  for (const Case& c : cases) {
    std::vector<Phase> phases = {{.name = "ingest"}, {.name = "enrich"}, {.name = "search"}};
    phases[0].detail.instructions = c.ingest;
    phases[1].detail.instructions = c.enrich;
    if (!c.enrich_why.empty()) phases[1].detail.missing.emplace_back("node_instructions", c.enrich_why);
    // Search stands by to show that the fold leaves other phases alone.
    phases[2].detail.instructions = profile(7, "search");
    fold_enrich_into_ingest(phases);
    if (c.folded) {
      ASSERT_TRUE(phases[0].detail.instructions) << c.what;
      EXPECT_EQ(phases[0].detail.instructions->instructions, *c.folded) << c.what;
      // The two profiles name different functions, so the merged list has to hold both.
      EXPECT_EQ(phases[0].detail.instructions->functions.size(), 2u) << c.what;
    } else {
      EXPECT_FALSE(phases[0].detail.instructions) << c.what;
    }
    EXPECT_EQ(missing(phases[0]), c.ingest_missing) << c.what;
    EXPECT_FALSE(phases[1].detail.instructions) << c.what;
    EXPECT_EQ(missing(phases[1]), "counted with ingest's") << c.what;
    // Enrich's earlier reason must be replaced, not joined by a second one; its text lives on
    // inside ingest's reason.
    EXPECT_EQ(phases[1].detail.missing.size(), 1u) << c.what << ": one reason per figure";
    EXPECT_EQ(phases[2].detail.instructions->instructions, 7u) << c.what;
  }
}

// The line after the table: each phase's count or its one reason, the
// phases apart.
TEST(CountSummary, OneEntryPerPhase) {
  std::vector<Phase> phases = {{.name = "ingest"}, {.name = "enrich"}, {.name = "search"}, {.name = "restart"}};
  phases[0].detail.instructions = profile(500, "add");
  phases[1].detail.missing.emplace_back("node_instructions", "cannot dump the profile: vgdb gave up");
  phases[2].detail.instructions = profile(70, "search");
  phases[3].detail.missing.emplace_back("node_instructions", "the node was not running at the phase's end");
  // The fold has to come before the summary. It drops ingest's 500 because enrich's dump failed,
  // and wraps that failure in ingest's reason, hence the nested brackets in the expected text.
  fold_enrich_into_ingest(phases);
  EXPECT_EQ(count_summary(phases),
            "ingest not counted (enrich's share was not counted (cannot dump the profile: vgdb gave up)), "
            "enrich not counted (counted with ingest's), search 70, "
            "restart not counted (the node was not running at the phase's end)");
}

TEST(ProfilesBeside, TheDetailDocumentsNameWithAnotherEnding) {
  // The last ending is replaced, so "run-1.detail.json" keeps its ".detail", and a name without an
  // ending gains one. Where the result would equal the document's own name, ".d" is added so that
  // the two do not share a path.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"runs/run-1.detail.json", ".callgrind", "runs/run-1.detail.callgrind"},
      {"d", ".callgrind", "d.callgrind"},
      {"d.callgrind", ".callgrind", "d.callgrind.d"},
      {"runs/run-1.detail.json", ".heaptrack", "runs/run-1.detail.heaptrack"},
      {"d.heaptrack", ".heaptrack", "d.heaptrack.d"},
  };
  for (const auto& [detail, kind, kept] : cases) EXPECT_EQ(profiles_beside(detail, kind), kept) << detail;
}

}  // namespace
}  // namespace kestrova
