// The phase clock's node figures against a made-up /proc, where what the
// kernel would say is written by hand.
#include "run/measure.h"

#include <unistd.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_dir.h"

namespace kestrova {
namespace {

using ::testing::HasSubstr;
using ::testing::Pair;

class PhaseClockTest : public testing::TestDirFixture {
 protected:
  void SetUp() override {
    auto sampler = RssSampler::spawn(std::chrono::hours(1));
    ASSERT_TRUE(sampler);
    sampler_.emplace(std::move(*sampler));
  }
  // Writes what /proc/<pid> would hold: `ticks` of CPU time and a peak.
  void node_files(pid_t pid, uint64_t ticks, uint64_t hwm_kib, bool resettable) {
    const auto dir = dir_ / std::to_string(pid);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "stat") << pid << " (node) S 1 1 1 0 -1 0 0 0 0 0 " << ticks << " 0 0 0 20 0 1 0\n";
    std::ofstream(dir / "status") << "Name:\tnode\nVmHWM:\t" << hwm_kib << " kB\n";
    if (resettable) std::ofstream(dir / "clear_refs");
  }
  // Puts first on PATH a `ps` that reads each pid's figure from a file
  // (see set_rss), whichever thread asks; returns the PATH before.
  std::string ps_from_files() {
    const std::filesystem::path bin = dir_ / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "ps") << "#!/bin/sh\nexec cat '" << dir_.string() << "/rss-'\"$4\"\n";
    std::filesystem::permissions(bin / "ps", std::filesystem::perms::owner_all);
    const std::string saved_path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
    return saved_path;
  }
  // What that `ps` reads for `pid`: none makes it fail, as for a process gone.
  void set_rss(pid_t pid, std::optional<uint64_t> kib) {
    const std::filesystem::path file = dir_ / ("rss-" + std::to_string(pid));
    if (kib) {
      std::ofstream(file) << *kib << "\n";
    } else {
      std::filesystem::remove(file);
    }
  }
  static double ticks_to_s(uint64_t ticks) {
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  std::optional<RssSampler> sampler_;
};

TEST_F(PhaseClockTest, CpuIsTheDifferenceAndThePeakIsReadAtTheEnd) {
  node_files(7, 100, 5000, true);
  PhaseClock clock(*sampler_, 7, dir_);
  std::ifstream written(dir_ / "7" / "clear_refs");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "5") << "the peak mark was reset";
  node_files(7, 350, 90000, true);
  Phase phase = clock.finish({.name = "ingest"});
  ASSERT_TRUE(phase.detail.node_cpu_s);
  EXPECT_DOUBLE_EQ(*phase.detail.node_cpu_s, ticks_to_s(250));
  ASSERT_TRUE(phase.detail.hwm_mb);
  EXPECT_DOUBLE_EQ(*phase.detail.hwm_mb, 90000 / 1024.0);
  EXPECT_TRUE(phase.detail.missing.empty());
}

TEST_F(PhaseClockTest, APeakThatCannotBeResetIsLeftOutWithTheReason) {
  node_files(7, 100, 5000, false);
  PhaseClock clock(*sampler_, 7, dir_);
  Phase phase = clock.finish({.name = "ingest"});
  EXPECT_FALSE(phase.detail.hwm_mb);
  ASSERT_EQ(phase.detail.missing.size(), 1u);
  EXPECT_EQ(phase.detail.missing[0].first, "hwm_mb");
  EXPECT_THAT(phase.detail.missing[0].second, HasSubstr("cannot reset the peak mark: "));
  EXPECT_THAT(phase.detail.missing[0].second, HasSubstr("clear_refs: No such file or directory"));
  EXPECT_TRUE(phase.detail.node_cpu_s);
}

// A restart: the stopped node's CPU after the phase began, from its reaped
// status, plus the relaunched node's; the higher of the two peaks.
TEST_F(PhaseClockTest, ARestartCountsBothNodes) {
  node_files(7, 1000, 80000, true);
  PhaseClock clock(*sampler_, 7, dir_);
  node_files(7, 1000, 85000, true);
  clock.before_stop();
  clock.relaunched({.exited = true, .cpu_seconds = ticks_to_s(1040)}, 8);
  node_files(8, 30, 60000, false);
  Phase phase = clock.finish({.name = "restart"});
  ASSERT_TRUE(phase.detail.node_cpu_s);
  EXPECT_NEAR(*phase.detail.node_cpu_s, ticks_to_s(70), 1e-9);
  ASSERT_TRUE(phase.detail.hwm_mb);
  EXPECT_DOUBLE_EQ(*phase.detail.hwm_mb, 85000 / 1024.0);
}

// The restart's end: the relaunched node read once it serves, never what
// the sampler last read of the node being stopped, even when the relaunched
// node cannot be read at that moment.
TEST_F(PhaseClockTest, AnEndReadAtItsMomentIsTheRelaunchedNodes) {
  struct Case {
    std::optional<uint64_t> before_end_kib;  // a reading of the relaunched node before the end's
    std::optional<uint64_t> at_end_kib;      // none: it cannot be read then
    double end_mb;
  };
  const Case cases[] = {
      {std::nullopt, 25600, 25.0},
      {12800, std::nullopt, 12.5},
      {std::nullopt, std::nullopt, 0.0},
  };
  const std::string saved_path = ps_from_files();
  for (const Case& c : cases) {
    // Its own thread waits an hour between readings.
    auto sampler = RssSampler::spawn(std::chrono::hours(1));
    ASSERT_TRUE(sampler);
    node_files(7, 100, 50000, true);
    set_rss(7, 40960);
    sampler->set_pid(7);
    sampler->sample_now();
    PhaseClock clock(*sampler, 7, dir_);
    clock.before_stop();
    set_rss(7, std::nullopt);
    sampler->set_pid(8);
    clock.relaunched({.exited = true, .cpu_seconds = 0}, 8);
    node_files(8, 10, 30000, false);
    if (c.before_end_kib) {
      set_rss(8, c.before_end_kib);
      sampler->sample_now();
    }
    set_rss(8, c.at_end_kib);
    clock.read_end_now();
    Phase phase = clock.finish({.name = "restart"});
    EXPECT_DOUBLE_EQ(phase.end_rss_mb, c.end_mb) << c.end_mb;
    EXPECT_DOUBLE_EQ(phase.peak_rss_mb, 40.0) << c.end_mb;
  }
  ::setenv("PATH", saved_path.c_str(), 1);
}

// A phase's memory is its own: the window opens with a reading taken as the
// phase starts, not with the higher one the phase before left, and the end
// is a reading taken as it ends, not the sampler's latest of a node that
// has grown since. A node gone before the phase has no memory in it.
TEST_F(PhaseClockTest, APhasesMemoryIsReadAtItsStartAndItsEnd) {
  struct Case {
    const char* what;
    std::optional<uint64_t> before_kib, start_kib, during_kib, end_kib;
    double peak_mb, end_mb;
  };
  const Case cases[] = {
      {"a spike in the phase before", 92160, 40960, std::nullopt, 40960, 40.0, 40.0},
      {"a node growing steadily", 40960, 40960, 51200, 61440, 60.0, 60.0},
      {"a peak within the phase", 40960, 40960, 81920, 51200, 80.0, 50.0},
      {"a node gone before the phase", 40960, std::nullopt, std::nullopt, std::nullopt, 0.0, 0.0},
  };
  const std::string saved_path = ps_from_files();
  for (const Case& c : cases) {
    auto sampler = RssSampler::spawn(std::chrono::hours(1));  // its own thread waits an hour
    ASSERT_TRUE(sampler);
    node_files(7, 100, 500000, true);
    sampler->set_pid(7);
    set_rss(7, c.before_kib);
    sampler->sample_now();
    set_rss(7, c.start_kib);
    PhaseClock clock(*sampler, 7, dir_);
    if (c.during_kib) {
      set_rss(7, c.during_kib);
      sampler->sample_now();
    }
    set_rss(7, c.end_kib);
    Phase phase = clock.finish({.name = "ingest"});
    EXPECT_DOUBLE_EQ(phase.peak_rss_mb, c.peak_mb) << c.what;
    EXPECT_DOUBLE_EQ(phase.end_rss_mb, c.end_mb) << c.what;
  }
  ::setenv("PATH", saved_path.c_str(), 1);
}

TEST_F(PhaseClockTest, NoNodeLeavesBothOut) {
  node_files(7, 100, 5000, true);
  PhaseClock clock(*sampler_, 7, dir_);
  clock.no_node("the node was not relaunched");
  Phase phase = clock.finish({.name = "restart"});
  EXPECT_FALSE(phase.detail.node_cpu_s);
  EXPECT_FALSE(phase.detail.hwm_mb);
  EXPECT_THAT(phase.detail.missing, ::testing::ElementsAre(Pair("node_cpu_s", "the node was not relaunched"),
                                                           Pair("hwm_mb", "the node was not relaunched")));
}

}  // namespace
}  // namespace kestrova
