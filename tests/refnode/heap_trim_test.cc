// The reference node gives a burst's memory back once it is quiet again.
#include "heap_trim.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"

namespace refnode {
namespace {

using std::chrono::milliseconds;

TEST(QuietAfterCalls, TrimsOncePerBusySpell) {
  struct Case {
    const char* what;
    std::vector<uint64_t> looks;  // the call count at each look
    std::vector<bool> trims;
  };
  const Case cases[] = {
      {"idle all along", {0, 0, 0}, {false, false, false}},
      {"a burst, then quiet", {0, 500, 500, 500}, {false, false, true, false}},
      {"calls at every look", {1, 2, 3, 4}, {false, false, false, false}},
      {"two bursts", {7, 7, 9, 9, 9}, {false, true, false, true, false}},
  };
  for (const Case& c : cases) {
    QuietAfterCalls when;
    for (size_t i = 0; i < c.looks.size(); ++i) EXPECT_EQ(when.look(c.looks[i]), c.trims[i]) << c.what << ", look " << i;
  }
}

TEST(HeapTrimmer, TrimsWhenCallsStopAndNotAgainWhileIdle) {
  std::atomic<uint64_t> calls{0};
  std::atomic<int> looks{0}, trims{0};
  {
    HeapTrimmer trimmer(
        [&] {
          ++looks;
          return calls.load();
        },
        milliseconds(5), [&] { ++trims; });
    calls = 100;
    ASSERT_TRUE(kestrova::testing::eventually([&] { return trims > 0; }, milliseconds(5)));
    const int looked = looks;
    ASSERT_TRUE(kestrova::testing::eventually([&] { return looks >= looked + 20; }, milliseconds(5)))
        << "twenty more looks at an idle node";
    EXPECT_EQ(trims, 1);
  }
  EXPECT_EQ(trims, 1) << "stopped at once";
}

uint64_t resident_bytes() {
  uint64_t size = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> size >> resident;
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Memory freed between blocks still in use stays with malloc until trimmed.
TEST(TrimHeap, GivesBackTheFreePagesBetweenBlocksStillInUse) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps its own memory";
#endif
  constexpr size_t kBlocks = 100'000, kKeepEvery = 100;
  std::vector<std::unique_ptr<char[]>> blocks;
  // On a thread of its own, so the blocks live in an arena other than the
  // main one, as a server's calls do.
  std::thread([&] {
    for (size_t i = 0; i < kBlocks; ++i) {
      blocks.emplace_back(new char[1000]);
      std::fill_n(blocks.back().get(), 1000, 'x');
    }
    for (size_t i = 0; i < kBlocks; ++i) {
      if (i % kKeepEvery != 0) blocks[i].reset();
    }
  }).join();
  const uint64_t before = resident_bytes();
  trim_heap();
  const uint64_t after = resident_bytes();
  EXPECT_GT(before, after + (50u << 20)) << "resident before " << (before >> 20) << " MiB, after " << (after >> 20);
}

}  // namespace
}  // namespace refnode
