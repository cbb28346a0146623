#include "child/rss_sampler.h"
#include "support/eventually.h"
#include "support/test_dir.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

TEST(ParseRss, Cases) {
  struct Case {
    std::string_view output;
    std::optional<uint64_t> kib;
  };
  const Case cases[] = {
      {"  123456\n", 123456}, {"+42", 42},    {"0", 0},         {"-5", std::nullopt}, {"12a", std::nullopt},
      {"", std::nullopt},     {"\n", std::nullopt}, {"99999999999999999999", std::nullopt}, {"1 2", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_rss(c.output), c.kib) << c.output;
}

// Puts a scripted `ps` first on PATH while a test runs. Each test's sampler
// is joined before TearDown, so no sampler outlives its test's files.
class SamplerTest : public testing::TestDirFixture {
 protected:
  void SetUp() override {
    script_ = dir_ / "script";
    state_ = dir_ / "state";
    saved_path_ = std::getenv("PATH");
    ::setenv("PS_SCRIPT", script_.c_str(), 1);
    ::setenv("PS_STATE", state_.c_str(), 1);
    ::setenv("PATH", (std::string(TEST_SCRIPTS) + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  void script(const std::string& lines) { std::ofstream(script_) << lines; }
  int calls() {
    std::ifstream in(state_);
    int n = 0;
    in >> n;
    return n;
  }
  void wait_calls(int n) {
    ASSERT_TRUE(testing::eventually([&] { return calls() >= n; }, milliseconds(5))) << calls() << " of " << n;
  }

  fs::path script_, state_;
  std::string saved_path_;
};

// This process's threads named "kestrova-rss", and how often each has
// given up the processor of its own accord: once per pause between readings.
std::vector<uint64_t> sampler_threads_yields() {
  std::vector<uint64_t> yields;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name != "kestrova-rss") continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) yields.push_back(std::stoull(line.substr(24)));
    }
  }
  return yields;
}

TEST_F(SamplerTest, IdlesUntilGivenAPid) {
  script("100\n");
  auto sampler = RssSampler::spawn(milliseconds(5));
  ASSERT_TRUE(sampler);
  // Twenty pauses of the thread, each after a look for a pid.
  ASSERT_TRUE(testing::eventually([] {
    const std::vector<uint64_t> yields = sampler_threads_yields();
    return yields.size() == 1 && yields[0] >= 20;
  }));
  EXPECT_EQ(calls(), 0);
  EXPECT_EQ(sampler->peak_kib(), 0u);
  EXPECT_EQ(sampler->last_kib(), 0u);
}

TEST_F(SamplerTest, TracksLatestAndPeakAcrossResets) {
  // Samples: 500, 900, then failures and junk that change nothing, 300, and
  // 0, which is what an exited process not yet reaped reads: no reading of
  // the node either.
  script("500\n900\nFAIL\nEMPTY\n-7\n300\n 0\n");
  auto sampler = RssSampler::spawn(milliseconds(1));
  ASSERT_TRUE(sampler);
  sampler->set_pid(::getpid());
  // Once the script ends the sampler keeps reading 0.
  wait_calls(8);
  EXPECT_EQ(sampler->last_kib(), 300u);
  EXPECT_EQ(sampler->peak_kib(), 900u);
  EXPECT_EQ(sampler->samples(), 3u);
  // A window opened on a process that reads as gone has no peak.
  EXPECT_EQ(sampler->open_window(), std::nullopt);
  EXPECT_EQ(sampler->peak_kib(), 0u);
  EXPECT_EQ(sampler->last_kib(), 300u);
  for (const RssReading& reading : sampler->timeline()) EXPECT_NE(reading.kib, 0u);
}

// A reading still under way when the pid changes read the process that
// went (a node being stopped), not the one now measured: it is dropped.
TEST_F(SamplerTest, AReadingOfTheProcessBeforeIsDropped) {
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  // pid 1 is read slowly: until `release` exists (at most ten seconds).
  std::ofstream(bin / "ps") << "#!/bin/sh\n"
                               "if [ \"$4\" = 1 ]; then\n"
                               "  touch '" << (dir_ / "started").string() << "'\n"
                               "  i=0\n"
                               "  while [ ! -e '" << (dir_ / "release").string() << "' ] && [ $i -lt 1000 ]; do\n"
                               "    sleep 0.01; i=$((i + 1))\n"
                               "  done\n"
                               "  echo 777\n"
                               "else\n"
                               "  echo 300\n"
                               "fi\n";
  fs::permissions(bin / "ps", fs::perms::owner_all);
  ::setenv("PATH", (bin.string() + ":" + saved_path_).c_str(), 1);
  auto sampler = RssSampler::spawn(milliseconds(1));
  ASSERT_TRUE(sampler);
  sampler->set_pid(1);
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(dir_ / "started"); }, milliseconds(5)));
  sampler->set_pid(::getpid());
  std::ofstream(dir_ / "release");
  ASSERT_TRUE(testing::eventually([&] { return sampler->samples() > 0; }, milliseconds(5)));
  EXPECT_EQ(sampler->last_kib(), 300u);
  for (const RssReading& reading : sampler->timeline()) EXPECT_EQ(reading.kib, 300u);
}

// Once another process is named, the latest reading is still the one
// before's until the new one is read.
TEST_F(SamplerTest, TheLatestReadingOfTheCurrentProcessIsKnownApart) {
  // Each process reads as its own size, so it does not matter whether the
  // sampler's thread, on its first look, or this test reads it first.
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "ps") << "#!/bin/sh\n"
                               "if [ \"$4\" = " << ::getpid() << " ]; then echo 500; else echo 300; fi\n";
  fs::permissions(bin / "ps", fs::perms::owner_all);
  ::setenv("PATH", (bin.string() + ":" + saved_path_).c_str(), 1);
  auto sampler = RssSampler::spawn(std::chrono::hours(1));
  ASSERT_TRUE(sampler);
  // Its first look, for a pid not yet given, is over once it waits.
  ASSERT_TRUE(testing::eventually([] {
    const std::vector<uint64_t> yields = sampler_threads_yields();
    return yields.size() == 1 && yields[0] >= 1;
  }));
  EXPECT_EQ(sampler->last_kib_of_current(), std::nullopt);
  sampler->set_pid(::getpid());
  ASSERT_EQ(sampler->sample_now(), 500u);
  EXPECT_EQ(sampler->last_kib_of_current(), 500u);
  sampler->set_pid(::getppid());
  EXPECT_EQ(sampler->last_kib(), 500u);
  EXPECT_EQ(sampler->last_kib_of_current(), std::nullopt);
  ASSERT_EQ(sampler->sample_now(), 300u);
  EXPECT_EQ(sampler->last_kib_of_current(), 300u);
}

// A window opens at a reading taken as it opens, never at one taken before
// (in the phase before), however much higher.
TEST_F(SamplerTest, AWindowOpensAtAReadingTakenNow) {
  script("800\n200\n");
  auto sampler = RssSampler::spawn(std::chrono::hours(1));
  ASSERT_TRUE(sampler);
  // Its first look, for a pid not yet given, is over once it waits.
  ASSERT_TRUE(testing::eventually([] {
    const std::vector<uint64_t> yields = sampler_threads_yields();
    return yields.size() == 1 && yields[0] >= 1;
  }));
  sampler->set_pid(::getpid());
  ASSERT_EQ(sampler->sample_now(), 800u);
  EXPECT_EQ(sampler->open_window(), 200u);
  EXPECT_EQ(sampler->peak_kib(), 200u);
  EXPECT_EQ(sampler->last_kib(), 200u);
}

TEST_F(SamplerTest, DestroyingTheHandleStopsTheThread) {
  script("100\n");
  {
    auto sampler = RssSampler::spawn(milliseconds(1));
    ASSERT_TRUE(sampler);
    sampler->set_pid(::getpid());
    wait_calls(3);
    ASSERT_EQ(sampler_threads_yields().size(), 1u);
  }
  // The thread has been joined; the kernel may list it a moment longer.
  EXPECT_TRUE(testing::eventually([] { return sampler_threads_yields().empty(); }, milliseconds(1)));
}

// A reading taken on the caller's thread while the sampler's own is under
// way: neither may land after a newer one, and a peak window opened
// meanwhile never starts below the latest reading. Each `ps` here prints
// when it read, in nanoseconds, and every other one is slow to finish.
TEST_F(SamplerTest, ReadingsOfBothThreadsLandInTheOrderTaken) {
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "ps") << "#!/bin/sh\n"
                               "t=$(date +%s%N)\n"
                               "echo \"$t\"\n"
                               "case $t in *[13579]) sleep 0.05 ;; esac\n";
  fs::permissions(bin / "ps", fs::perms::owner_all);
  ::setenv("PATH", (bin.string() + ":" + saved_path_).c_str(), 1);
  auto sampler = RssSampler::spawn(milliseconds(1));
  ASSERT_TRUE(sampler);
  sampler->set_pid(::getpid());
  uint64_t latest = 0;
  for (int i = 0; i < 20; ++i) {
    sampler->sample_now();
    EXPECT_GE(sampler->last_kib(), latest) << "an older reading landed last";
    latest = sampler->last_kib();
    sampler->open_window();
    // The peak only rises between these two reads.
    const uint64_t last = sampler->last_kib();
    EXPECT_GE(sampler->peak_kib(), last);
  }
  const std::vector<RssReading> timeline = sampler->timeline();
  ASSERT_GE(timeline.size(), 20u);
  for (size_t i = 1; i < timeline.size(); ++i) {
    EXPECT_GE(timeline[i].kib, timeline[i - 1].kib) << "reading " << i << " is older than the one before";
    EXPECT_GE(timeline[i].at, timeline[i - 1].at) << i;
  }
}

TEST_F(SamplerTest, FailedSamplesKeepTheLastValues) {
  script("640\nFAIL\n");
  auto sampler = RssSampler::spawn(milliseconds(1));
  ASSERT_TRUE(sampler);
  sampler->set_pid(::getpid());
  wait_calls(5);
  EXPECT_EQ(sampler->last_kib(), 640u);
  EXPECT_EQ(sampler->peak_kib(), 640u);
}

}  // namespace
}  // namespace kestrova
