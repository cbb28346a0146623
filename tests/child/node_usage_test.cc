/*
 * Checks the readers of a process's CPU and memory figures at three levels: the parsers on literal
 * text, the live functions on the test process itself, and the same functions on a made-up proc
 * directory. Live figures are compared with an earlier reading, because their absolute values
 * depend on the machine and on what ran before.
 */
#include "child/node_usage.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_dir.h"

namespace kestrova {
namespace {

using ::testing::HasSubstr;

TEST(NodeUsage, CpuTicksAreTheFourTimeFieldsAfterTheName) {
  // The command name may hold spaces and parentheses of its own.
  const std::string stat =
      "4242 (node (a) b) S 1 4242 4242 0 -1 4194560 100 0 0 0 "
      "150 30 7 3 20 0 9 0 12345 1000000 500 18446744073709551615\n";
  // The 12th to 15th fields after the name's last parenthesis, 190 ticks in all. Stopping at the
  // first ")" would shift the count.
  EXPECT_EQ(parse_cpu_ticks(stat), 150u + 30 + 7 + 3);
  EXPECT_FALSE(parse_cpu_ticks("4242 node S 1"));
  EXPECT_FALSE(parse_cpu_ticks("4242 (node) S 1 2 3"));
}

TEST(NodeUsage, StatusFigures) {
  const std::string status = "Name:\tnode\nVmPeak:\t  900 kB\nVmHWM:\t   81234 kB\nVmRSS:\t   80000 kB\n";
  EXPECT_EQ(parse_status_kib(status, "VmHWM"), 81234u);
  EXPECT_EQ(parse_status_kib(status, "VmRSS"), 80000u);
  // An absent key, a unit other than kB and a longer key that merely starts alike all give nothing
  // rather than a number.
  EXPECT_FALSE(parse_status_kib(status, "VmSwap"));
  EXPECT_FALSE(parse_status_kib("VmHWM:\t12 MB\n", "VmHWM"));
  EXPECT_FALSE(parse_status_kib("VmHWMx:\t12 kB\n", "VmHWM"));
}

TEST(NodeUsage, CpuSecondsCountWhatThisProcessBurns) {
  auto before = cpu_seconds(::getpid());
  ASSERT_TRUE(before) << before.error();
  const std::clock_t start = std::clock();
  volatile uint64_t sink = 0;
  while (std::clock() - start < CLOCKS_PER_SEC / 5) sink = sink + 1;
  auto after = cpu_seconds(::getpid());
  ASSERT_TRUE(after) << after.error();
  // The loop burns 0.2 s; the margin allows for CPU time being counted in whole ticks.
  EXPECT_GE(*after - *before, 0.15);
}

// The peak mark, once reset, still catches memory held for a moment and
// given back before anyone could sample it.
TEST(NodeUsage, ResetPeakCatchesAShortSpike) {
  ASSERT_TRUE(reset_peak_rss(::getpid()));
  auto base = peak_rss_kib(::getpid());
  ASSERT_TRUE(base) << base.error();
  constexpr size_t kSpike = 64u << 20;
  void* block = ::mmap(nullptr, kSpike, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  // Mapped pages become resident only when touched, so without this write the peak would not move.
  std::memset(block, 1, kSpike);
  ::munmap(block, kSpike);
  auto peak = peak_rss_kib(::getpid());
  ASSERT_TRUE(peak);
  // 64 MiB is 65536 KiB, so the peak must rise by at least 64512.
  EXPECT_GE(*peak, *base + (kSpike >> 10) - 1024);
  ASSERT_TRUE(reset_peak_rss(::getpid()));
  EXPECT_LT(*peak_rss_kib(::getpid()), *peak - 32 * 1024);
}

class FakeProc : public testing::TestDirFixture {};

TEST_F(FakeProc, AMissingFileIsAnErrorNamingIt) {
  std::filesystem::create_directories(dir_ / "7");
  std::ofstream(dir_ / "7" / "status") << "VmHWM:\t100 kB\n";
  EXPECT_EQ(peak_rss_kib(7, dir_), 100u);
  auto reset = reset_peak_rss(7, dir_);
  ASSERT_FALSE(reset);
  EXPECT_THAT(reset.error(), HasSubstr("7/clear_refs: No such file or directory"));
  auto cpu = cpu_seconds(7, dir_);
  ASSERT_FALSE(cpu);
  EXPECT_THAT(cpu.error(), HasSubstr("7/stat"));
}

}  // namespace
}  // namespace kestrova
