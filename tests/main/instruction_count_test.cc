// What --instructions changes in a run's limits and figures.
#include "main/instruction_count.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using std::chrono::milliseconds;

// Limits are multiplied by the scale, here 20, so 300 ms becomes 6000 ms. The polls and the idle
// pause keep their length, since they set how often something is looked at and not how long it may
// take.
TEST(ScaledLimits, LimitsGrowPausesDoNot) {
  RunTimings timings;
  timings.connect_limit = milliseconds(300);
  timings.call_limit = milliseconds(2000);
  // Twenty times a third of the maximum is more than six times what the type can hold, so the
  // scaled value must stop at the maximum.
  timings.serving_limit = milliseconds::max() / 3;
  const RunTimings scaled = scaled_limits(timings, 20);
  EXPECT_EQ(scaled.connect_limit, milliseconds(6000));
  EXPECT_EQ(scaled.call_limit, milliseconds(40000));
  // The limits not set above are compared with their own defaults times 20, so changing a default
  // does not break this test.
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
}

// Makes a profile with one function that carries the whole count, so the length of a folded list
// tells whose functions are in it.
Profile profile(uint64_t instructions, std::string name) {
  return {.instructions = instructions, .functions = {{std::move(name), instructions}}};
}

// Gives the reason noted for an absent instruction count, or an empty text when none was noted.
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
    std::optional<uint64_t> folded;
    std::string ingest_missing;
  };
  // With both counted, ingest gets 500 + 20 = 520. Without enrich's share the sum would be too
  // low, so ingest loses its own count and says why. When ingest has none, the fold adds no reason
  // of its own.
  const Case cases[] = {
      {"both counted", profile(500, "add"), profile(20, "enrich"), 520, ""},
      {"enrich not counted", profile(500, "add"), std::nullopt, std::nullopt, "enrich's share was not counted"},
      {"ingest not counted", std::nullopt, profile(20, "enrich"), std::nullopt, ""},
  };
  for (const Case& c : cases) {
    std::vector<Phase> phases = {{.name = "ingest"}, {.name = "enrich"}, {.name = "search"}};
    phases[0].detail.instructions = c.ingest;
    phases[1].detail.instructions = c.enrich;
    // The search phase is there to show that the fold leaves other phases alone.
    phases[2].detail.instructions = profile(7, "search");
    fold_enrich_into_ingest(phases);
    if (c.folded) {
      ASSERT_TRUE(phases[0].detail.instructions) << c.what;
      EXPECT_EQ(phases[0].detail.instructions->instructions, *c.folded) << c.what;
      EXPECT_EQ(phases[0].detail.instructions->functions.size(), 2u) << c.what;
    } else {
      EXPECT_FALSE(phases[0].detail.instructions) << c.what;
    }
    EXPECT_EQ(missing(phases[0]), c.ingest_missing) << c.what;
    // Enrich gives up its count in each case, even when ingest could not take it.
    EXPECT_FALSE(phases[1].detail.instructions) << c.what;
    EXPECT_EQ(missing(phases[1]), "counted with ingest's") << c.what;
    EXPECT_EQ(phases[2].detail.instructions->instructions, 7u) << c.what;
  }
}

TEST(ProfilesBeside, TheDetailDocumentsNameWithAnotherEnding) {
  // Just the last ending is replaced, so ".detail" stays. A document already named "d.callgrind"
  // would collide with its own profiles, so there something is appended instead.
  const std::pair<const char*, const char*> cases[] = {
      {"runs/run-1.detail.json", "runs/run-1.detail.callgrind"},
      {"d", "d.callgrind"},
      {"d.callgrind", "d.callgrind.d"},
  };
  for (const auto& [detail, kept] : cases) EXPECT_EQ(profiles_beside(detail), kept) << detail;
}

}  // namespace
}  // namespace kestrova
