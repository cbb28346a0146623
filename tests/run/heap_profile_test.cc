// What --heap makes of the run: each phase's window on its life's trace
// clock, and when the heap figures miss the node's memory.
#include "run/heap_profile.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using std::chrono::milliseconds;

// Each phase's window on its life's clock: the relaunched node's from its start.
TEST(PhaseWindows, EachPhaseOnItsLifesClock) {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<Phase> phases = {{.name = "ingest"}, {.name = "enrich"}, {.name = "search"}, {.name = "restart"}};
  // Start and end of each phase in milliseconds after t0, the moment the first node's clock
  // starts. The first three phases keep these numbers as their windows.
  const int64_t bounds[][2] = {{500, 1500}, {1500, 4200}, {4200, 4399}, {4400, 6000}};
  for (size_t p = 0; p < phases.size(); ++p) {
    phases[p].detail.started = t0 + milliseconds(bounds[p][0]);
    phases[p].detail.ended = t0 + milliseconds(bounds[p][1]);
  }
  // The relaunch falls inside restart, which runs from 4400 to 6000. On the new node's clock the
  // phase would begin 300 ms before zero, so its window is held at 0, and it ends at 6000 - 4700 =
  // 1300.
  const auto relaunched = t0 + milliseconds(4700);
  const PhaseWindows split = phase_windows(phases, {t0, relaunched});
  EXPECT_EQ(split.life, (std::vector<size_t>{0, 0, 0, 1}));
  const std::pair<uint64_t, uint64_t> expected[] = {{500, 1500}, {1500, 4200}, {4200, 4399}, {0, 1300}};
  ASSERT_EQ(split.windows.size(), 4u);
  for (size_t p = 0; p < 4; ++p) {
    EXPECT_EQ(split.windows[p].from_ms, expected[p].first) << phases[p].name;
    EXPECT_EQ(split.windows[p].to_ms, expected[p].second) << phases[p].name;
  }

  // No relaunch: restart has no life of its own.
  const PhaseWindows alone = phase_windows({phases[0], phases[2], phases[3]}, {t0});
  // SIZE_MAX marks a phase without a life, so the value must be checked before it is used as an
  // index. Enrich is left out of this call, which makes restart number 2.
  EXPECT_EQ(alone.life[2], SIZE_MAX);
}

// The phases of a run: memory from `peaks_mb`, heap peaks from `heap_bytes`.
std::vector<Phase> run_of(std::vector<double> peaks_mb, std::vector<uint64_t> heap_bytes) {
  // Names are given by position, so a run holds at most four phases, and heap_bytes needs an entry
  // for each value in peaks_mb. Three values give a run without restart.
  const char* names[] = {"ingest", "enrich", "search", "restart"};
  std::vector<Phase> phases;
  for (size_t i = 0; i < peaks_mb.size(); ++i) {
    Phase phase{.name = names[i], .peak_rss_mb = peaks_mb[i]};
    phase.detail.heap = HeapPeak{.bytes = heap_bytes[i], .sites = {}, .counts = {}};
    phases.push_back(std::move(phase));
  }
  return phases;
}

TEST(UnseenMemory, GrowthTheHeapDoesNotCover) {
  constexpr uint64_t kMiB = 1 << 20;
  struct Case {
    const char* what;
    std::vector<double> peaks_mb;
    std::vector<uint64_t> heap_bytes;
    bool said;
  };
  // Growth is the highest peak before restart less the 60 MB passed in below. For the eighth, 124
  // - 60 = 64 MB, so a heap peak of 8 MiB covers it and one byte less does not. In the third case
  // 98 - 60 = 38 MB is too little to report, whatever the heap says.
  const Case cases[] = {
      {"an allocator heaptrack cannot see: 200 MiB more, 300 KiB of heap", {250, 260, 255, 90},
       {300 << 10, 310 << 10, 300 << 10, 200 << 10}, true},
      {"memory the heap explains", {250, 260, 255, 90}, {150 * kMiB, 160 * kMiB, 150 * kMiB, 20 * kMiB}, false},
      {"growth below the least that says anything", {90, 95, 98, 60}, {1 << 10, 1 << 10, 1 << 10, 1 << 10}, false},
      {"an eighth of the growth is enough", {124, 124, 124, 124}, {8 * kMiB, 1, 1, 1}, false},
      {"just under an eighth is not", {124, 124, 124, 124}, {8 * kMiB - 1, 1, 1, 1}, true},
      {"the relaunched node's memory is no growth", {60, 61, 62, 300}, {1, 1, 1, 1}, false},
  };
  for (const Case& c : cases) {
    const auto unseen = unseen_memory(run_of(c.peaks_mb, c.heap_bytes), 60);
    EXPECT_EQ(unseen.has_value(), c.said) << c.what;
  }
  // The figures returned are the largest among the phases, both from enrich here: 260 - 60 = 200
  // MB of growth, and 310 KiB of heap.
  const auto unseen = unseen_memory(run_of({250, 260, 255, 90}, {300 << 10, 310 << 10, 300 << 10, 1}), 60);
  ASSERT_TRUE(unseen);
  EXPECT_DOUBLE_EQ(unseen->rss_growth_mb, 200);
  EXPECT_EQ(unseen->heap_peak_bytes, 310u << 10);
}

TEST(RssAtIngestStart, TheLastReadingBeforeItOrTheFirstAfter) {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<Phase> phases = {{.name = "ingest"}};
  phases[0].detail.started = t0 + milliseconds(100);
  // Readings at 0, 90 and 200 ms hold 1, 2 and 4 MiB. A start at 100 ms takes the one at 90 ms,
  // hence 2.0.
  const std::vector<RssReading> timeline = {{t0, 1024}, {t0 + milliseconds(90), 2048}, {t0 + milliseconds(200), 4096}};
  EXPECT_EQ(rss_at_ingest_start_mb(phases, timeline), 2.0);
  // Now the phase starts before the first reading, so there is none to look back to and the first
  // one after it is used.
  phases[0].detail.started = t0 - milliseconds(1);
  EXPECT_EQ(rss_at_ingest_start_mb(phases, timeline), 1.0);
  phases[0].detail.started = t0 + milliseconds(500);
  EXPECT_EQ(rss_at_ingest_start_mb(phases, timeline), 4.0);
  // Without readings, or without phases, the result is empty and not 0.
  EXPECT_FALSE(rss_at_ingest_start_mb(phases, {}));
  EXPECT_FALSE(rss_at_ingest_start_mb({}, timeline));
}

TEST(HeapSummary, EachPhasesPeakOrWhyNot) {
  std::vector<Phase> phases = run_of({1, 1, 1}, {5412345, 5499123, 7});
  // An unmeasured phase has no heap value and a reason under "heap_peak_bytes"; the summary prints
  // that reason in the number's place.
  phases[2].detail.heap.reset();
  set_missing(phases[2].detail, "heap_peak_bytes", "the node was not running at the phase's end");
  EXPECT_EQ(heap_summary(phases),
            "ingest 5412345, enrich 5499123, search not measured (the node was not running at the phase's end)");
}

}  // namespace
}  // namespace kestrova
