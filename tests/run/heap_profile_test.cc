// What --heap makes of massif's snapshots: a phase's peak, the node's code
// among the mapped files, and when the heap figures miss the node's memory.
#include "run/heap_profile.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using std::chrono::milliseconds;

HeapSnapshot at(uint64_t time, uint64_t bytes) { return {.time = time, .heap_bytes = bytes}; }

TEST(PhasePeak, TheLargestInsideTheWindowOrAtItsEdges) {
  const std::vector<HeapSnapshot> snapshots = {at(10, 900), at(20, 100), at(30, 500), at(40, 500), at(50, 800)};
  const HeapSnapshot first = at(15, 150), last = at(45, 300), big_edge = at(45, 700);
  struct Case {
    const char* what;
    uint64_t from, to;
    std::vector<const HeapSnapshot*> edges;
    uint64_t time, bytes;
  };
  const Case cases[] = {
      {"before the window and after it do not count", 15, 45, {&first, &last}, 30, 500},
      {"an edge can be the peak", 15, 45, {&first, &big_edge}, 45, 700},
      {"the window's ends are inside it", 10, 50, {}, 10, 900},
      {"nothing inside: the edges decide", 21, 29, {&first, &last}, 45, 300},
  };
  for (const Case& c : cases) {
    const HeapSnapshot* peak = phase_peak(snapshots, c.from, c.to, c.edges);
    ASSERT_NE(peak, nullptr) << c.what;
    EXPECT_EQ(peak->time, c.time) << c.what;
    EXPECT_EQ(peak->heap_bytes, c.bytes) << c.what;
  }
  EXPECT_EQ(phase_peak(snapshots, 21, 29, {}), nullptr);
}

TEST(ExecutableRanges, TheFileTheCommandNames) {
  const std::vector<MappedFile> files = {{0x108000, 0x109000, "/opt/node/bin/refnode"},
                                         {0x109000, 0x10a000, "/opt/node/bin/refnode"},
                                         {0x4000000, 0x4001000, "/usr/lib/x86_64-linux-gnu/libc.so.6"},
                                         {0x5000000, 0x5001000, "/elsewhere/refnode"}};
  struct Case {
    const char* program;
    std::filesystem::path cwd;
    size_t ranges;
    uint64_t first;
  };
  const Case cases[] = {
      {"/opt/node/bin/refnode", "/", 2, 0x108000},
      {"bin/refnode", "/opt/node", 2, 0x108000},  // relative to the node's directory
      {"refnode", "/", 3, 0x108000},              // a name looked up on PATH: every file of that name
      {"/gone/refnode", "/", 3, 0x108000},        // a path not mapped: by name
      {"/bin/other", "/", 0, 0},
  };
  for (const Case& c : cases) {
    const auto ranges = executable_ranges(files, c.program, c.cwd);
    ASSERT_EQ(ranges.size(), c.ranges) << c.program;
    if (!ranges.empty()) EXPECT_EQ(ranges[0].start, c.first) << c.program;
  }
}

// The phases of a run: memory from `peaks_mb`, heap peaks from `heap_bytes`.
std::vector<Phase> run_of(std::vector<double> peaks_mb, std::vector<uint64_t> heap_bytes) {
  const char* names[] = {"ingest", "enrich", "search", "restart"};
  std::vector<Phase> phases;
  for (size_t i = 0; i < peaks_mb.size(); ++i) {
    Phase phase{.name = names[i], .peak_rss_mb = peaks_mb[i]};
    phase.detail.heap = HeapPeak{.bytes = heap_bytes[i], .sites = {}};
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
  const Case cases[] = {
      {"an allocator massif cannot see: 200 MiB more, 300 KiB of heap", {250, 260, 255, 90},
       {300 << 10, 310 << 10, 300 << 10, 200 << 10}, true},
      {"memory the heap explains", {250, 260, 255, 90}, {150 * kMiB, 160 * kMiB, 150 * kMiB, 20 * kMiB}, false},
      {"growth like valgrind's own", {90, 95, 98, 60}, {1 << 10, 1 << 10, 1 << 10, 1 << 10}, false},
      {"an eighth of the growth is enough", {124, 124, 124, 124}, {8 * kMiB, 1, 1, 1}, false},
      {"just under an eighth is not", {124, 124, 124, 124}, {8 * kMiB - 1, 1, 1, 1}, true},
      {"the relaunched node's memory is no growth", {60, 61, 62, 300}, {1, 1, 1, 1}, false},
  };
  for (const Case& c : cases) {
    const auto unseen = unseen_memory(run_of(c.peaks_mb, c.heap_bytes), 60);
    EXPECT_EQ(unseen.has_value(), c.said) << c.what;
  }
  const auto unseen = unseen_memory(run_of({250, 260, 255, 90}, {300 << 10, 310 << 10, 300 << 10, 1}), 60);
  ASSERT_TRUE(unseen);
  EXPECT_DOUBLE_EQ(unseen->rss_growth_mb, 200);
  EXPECT_EQ(unseen->heap_peak_bytes, 310u << 10);
}

TEST(RssAtIngestStart, TheLastReadingBeforeItOrTheFirstAfter) {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<Phase> phases = {{.name = "ingest"}};
  phases[0].detail.started = t0 + milliseconds(100);
  const std::vector<RssReading> timeline = {{t0, 1024}, {t0 + milliseconds(90), 2048}, {t0 + milliseconds(200), 4096}};
  EXPECT_EQ(rss_at_ingest_start_mb(phases, timeline), 2.0);
  phases[0].detail.started = t0 - milliseconds(1);
  EXPECT_EQ(rss_at_ingest_start_mb(phases, timeline), 1.0);
  phases[0].detail.started = t0 + milliseconds(500);
  EXPECT_EQ(rss_at_ingest_start_mb(phases, timeline), 4.0);
  EXPECT_FALSE(rss_at_ingest_start_mb(phases, {}));
  EXPECT_FALSE(rss_at_ingest_start_mb({}, timeline));
}

TEST(HeapSummary, EachPhasesPeakOrWhyNot) {
  std::vector<Phase> phases = run_of({1, 1, 1}, {5412345, 5499123, 7});
  phases[2].detail.heap.reset();
  set_missing(phases[2].detail, "heap_peak_bytes", "the node was not running at the phase's end");
  EXPECT_EQ(heap_summary(phases),
            "ingest 5412345, enrich 5499123, search not measured (the node was not running at the phase's end)");
}

}  // namespace
}  // namespace kestrova
