// Reading heaptrack's interpreted trace and splitting it over windows of its
// clock, from a small program's trace (tests/profile/data/small.heaptrack:
// libc's 72704 bytes at load, then 1000 bytes (small.cc:5), 5000 (:7) and
// 64 freed at once (:8) after 30 ms, each freed 40 ms later but 100 bytes
// (:12) left at exit), and the cut that names each allocation's site.
#include "profile/heap_trace.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

const std::filesystem::path kFixture = std::filesystem::path(PROFILE_DATA) / "small.heaptrack";

using Frames = std::vector<std::pair<std::string, std::string>>;

Frames frames_of(const HeapSite& site) {
  Frames out;
  for (const SiteFrame& frame : site.frames) out.emplace_back(frame.function, frame.location);
  return out;
}

TEST(HeapTrace, ReadsTheEventsInOrderWithTheClock) {
  auto trace = read_heap_trace(kFixture);
  ASSERT_TRUE(trace) << trace.error();
  EXPECT_EQ(trace->command, "./small");
  EXPECT_EQ(trace->kinds.size(), 5u);
  EXPECT_EQ(trace->kinds[1].size, 1000u);
  ASSERT_EQ(trace->events.size(), 9u);
  EXPECT_EQ(trace->events[3], 3u);
  EXPECT_EQ(trace->events[4], 3u | HeapTrace::kFree);
  ASSERT_FALSE(trace->ticks.empty());
  EXPECT_EQ(trace->ticks.front().ms, 10u);
  EXPECT_EQ(trace->ticks.front().event, 2u);
}

TEST(HeapTrace, RefusesWhatItCannotRead) {
  const std::pair<const char*, const char*> cases[] = {
      {"+ 0\n", "line 1: an event of no allocation read before it"},
      {"s 5 abc\n", "line 1: a string whose length is not its own"},
      {"t 1 0\n", "line 1: a call path that does not read"},
      {"s 1 x\ni 10 9\n", "line 2: an address that names a string not read before it"},
      {"s 1 x\ni 10 1 zz\n", "line 2: an address that does not read"},
      {"a 10 5\n", "line 1: an allocation that does not read"},
      {"c zz\n", "line 1: a time that does not read"},
      {"+0\n", "line 1: not a trace line"},
  };
  for (const auto& [text, why] : cases) {
    auto trace = parse_heap_trace(text);
    ASSERT_FALSE(trace) << text;
    EXPECT_EQ(trace.error(), why) << text;
  }
  EXPECT_TRUE(parse_heap_trace("v 10400 3\n# a comment\nR 3c5\n\n"));
  auto missing = read_heap_trace("/nonexistent/trace");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("/nonexistent/trace"), std::string::npos) << missing.error();
}

// Each window's peak counts the heap at its start; the counts are its own.
TEST(TraceHeap, EachWindowsPeakAndCounts) {
  auto trace = read_heap_trace(kFixture);
  ASSERT_TRUE(trace) << trace.error();
  struct Case {
    const char* what;
    TraceWindow window;
    uint64_t peak, allocations, allocated, temporary;
  };
  const Case cases[] = {
      {"the whole trace", {}, 78768, 5, 78868, 1},
      {"the start, before the first tick", {0, 10}, 73704, 2, 73704, 0},
      {"the three at 30 ms", {30, 40}, 78768, 2, 5064, 1},
      {"no event: the heap as it stood", {40, 70}, 78704, 0, 0, 0},
      {"the frees and the last allocation", {70, 1000}, 78704, 1, 100, 0},
      {"past the end", {1000, 2000}, 100, 0, 0, 0},
  };
  std::vector<TraceWindow> windows;
  for (const Case& c : cases) windows.push_back(c.window);
  const TraceHeap heap = trace_heap(*trace, windows, 50, 50);
  EXPECT_EQ(heap.peak_bytes, 78768u);
  EXPECT_EQ(heap.leaked_bytes, 100u);
  EXPECT_EQ(heap.allocations, 5u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const WindowHeap& w = heap.windows[i];
    EXPECT_EQ(w.peak_bytes, c.peak) << c.what;
    EXPECT_EQ(w.allocations, c.allocations) << c.what;
    EXPECT_EQ(w.allocated_bytes, c.allocated) << c.what;
    EXPECT_EQ(w.temporary, c.temporary) << c.what;
  }
}

// Between two readings of the clock the events are taken as evenly spread:
// four events from 10 ms to 20 ms, two of them from 15 ms on.
TEST(TraceHeap, EventsBetweenTheClocksReadingsAreSpreadEvenly) {
  auto trace = parse_heap_trace("s 1 x\ni 10 1\nt 1 0\na 10 1\n+ 0\n- 0\n+ 0\n- 0\nc a\n+ 0\n+ 0\n+ 0\n+ 0\nc 14\n");
  ASSERT_TRUE(trace) << trace.error();
  const TraceHeap heap = trace_heap(*trace, {{15, 20}, {10, 15}, {5, 10}}, 50, 50);
  EXPECT_EQ(heap.windows[0].allocations, 2u);
  EXPECT_EQ(heap.windows[0].peak_bytes, 4u * 16);
  EXPECT_EQ(heap.windows[1].allocations, 2u);
  EXPECT_EQ(heap.windows[2].allocations, 1u);
  EXPECT_EQ(heap.windows[2].temporary, 1u);
}

// The sites at a window's peak, by bytes then, and by allocations in it;
// a path with no frame of the program's own starts at its first named one.
// The program is the command's: the executable of that path, or of its name.
TEST(TraceHeap, TheSitesAtThePeakAndByAllocations) {
  auto trace = read_heap_trace(kFixture);
  ASSERT_TRUE(trace) << trace.error();
  for (const char* command : {"./small", "/tmp/htx/small --flag"}) {
    trace->command = command;
    const TraceHeap heap = trace_heap(*trace, {{30, 40}}, 50, 50);
    const auto& at_peak = heap.windows[0].sites_at_peak;
    ASSERT_EQ(at_peak.size(), 4u) << command;
    EXPECT_EQ(at_peak[0].bytes, 72704u);
    EXPECT_EQ(frames_of(at_peak[0]).front(), (std::pair<std::string, std::string>{"call_init", "dl-init.c:74"}));
    EXPECT_EQ(at_peak[1].bytes, 5000u);
    EXPECT_EQ(frames_of(at_peak[1]).front(), (std::pair<std::string, std::string>{"main", "small.cc:7"}));
    EXPECT_EQ(at_peak[2].bytes, 1000u);
    EXPECT_EQ(at_peak[3].bytes, 64u);
    EXPECT_EQ(at_peak[3].allocations, 1u);
    // The site and its callers outward, to the program's start.
    EXPECT_EQ(frames_of(at_peak[1]).back().first, "_start");

    const auto& by_count = heap.windows[0].sites_by_allocations;
    ASSERT_EQ(by_count.size(), 2u);
    EXPECT_EQ(frames_of(by_count[0]).front().second, "small.cc:7");  // ties by their frames
    EXPECT_EQ(frames_of(by_count[1]).front().second, "small.cc:8");
  }
  // `most` keeps the largest.
  EXPECT_EQ(trace_heap(*trace, {{30, 40}}, 1, 1).windows[0].sites_at_peak.size(), 1u);
  // A program the trace has no code of: every path starts at its first named frame.
  trace->command = "/opt/other";
  const auto unnamed = trace_heap(*trace, {{30, 40}}, 50, 50).windows[0].sites_at_peak;
  ASSERT_EQ(unnamed.size(), 4u);
  EXPECT_EQ(frames_of(unnamed[1]), (Frames{{"operator new(unsigned long)", ""},
                                          {"main", "small.cc:7"},
                                          {"__libc_start_call_main", "libc_start_call_main.h:58"},
                                          {"__libc_start_main_impl", "libc-start.c:360"},
                                          {"_start", ""}}));
}

TEST(OwnCode, TheNodesExecutableLessTheStandardLibrary) {
  auto frame = [](const char* function, const char* file, bool in_executable) {
    return HeapFrame{.address = 0x1091A6, .function = function, .file = file, .line = 6, .object = "/opt/node",
                     .in_executable = in_executable};
  };
  const std::pair<HeapFrame, bool> cases[] = {
      {frame("hold(unsigned long)", "/tmp/heapx/t.cc", true), true},
      {frame("refnode::retain_kb(unsigned long)", "", true), true},
      {frame("(anonymous namespace)::helper()", "/src/x.cc", true), true},
      {frame("hold(unsigned long)", "/tmp/heapx/t.cc", false), false},  // a shared library's
      {frame("allocate", "/usr/include/c++/12/bits/new_allocator.h", true), false},
      {frame("std::vector<int, std::allocator<int> >::push_back(int const&)", "", true), false},
      {frame("void std::vector<int, std::allocator<int> >::_M_realloc_insert<int>(int&&)", "", true), false},
      {frame("__gnu_cxx::new_allocator<char>::allocate(unsigned long, void const*)", "", true), false},
  };
  for (const auto& [f, own] : cases) EXPECT_EQ(own_code(f), own) << f.function;
}

// A library linked into the executable without line tables is no site
// where the node's own code has them; a node with none is cut at its first
// frame; an unnamed frame shows by its address and object.
TEST(SiteOf, CutAtTheFirstFrameOfTheNodesOwnCode) {
  auto path_of = [](bool node_has_lines) {
    const std::vector<HeapFrame> path = {
        {.address = 0x4000, .function = "operator new(unsigned long)", .file = "", .line = 0,
         .object = "/usr/lib/libstdc++.so.6", .in_executable = false},
        {.address = 0x109100, .function = "sqlite3Malloc", .file = "", .line = 0, .object = "/opt/refnode",
         .in_executable = true},
        {.address = 0x109000, .function = "refnode::Sqlite::exec()", .file = node_has_lines ? "/src/sqlite.cc" : "",
         .line = node_has_lines ? 40u : 0u, .object = "/opt/refnode", .in_executable = true},
        {.address = 0x7F00AB, .function = "", .file = "", .line = 0, .object = "/usr/lib/libgrpc.so",
         .in_executable = false},
    };
    Frames out;
    for (const SiteFrame& f : site_of(path)) out.emplace_back(f.function, f.location);
    return out;
  };
  EXPECT_EQ(path_of(true), (Frames{{"refnode::Sqlite::exec()", "sqlite.cc:40"}, {"0x7F00AB", "in /usr/lib/libgrpc.so"}}));
  EXPECT_EQ(path_of(false), (Frames{{"sqlite3Malloc", ""},
                                    {"refnode::Sqlite::exec()", ""},
                                    {"0x7F00AB", "in /usr/lib/libgrpc.so"}}));
}

}  // namespace
}  // namespace kestrova
