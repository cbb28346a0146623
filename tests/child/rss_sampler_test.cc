#include "child/rss_sampler.h"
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
    for (int i = 0; i < 500 && calls() < n; ++i) std::this_thread::sleep_for(milliseconds(5));
    ASSERT_GE(calls(), n);
  }

  fs::path script_, state_;
  std::string saved_path_;
};

TEST_F(SamplerTest, IdlesUntilGivenAPid) {
  script("100\n");
  auto sampler = RssSampler::spawn(milliseconds(5));
  ASSERT_TRUE(sampler);
  std::this_thread::sleep_for(milliseconds(60));
  EXPECT_EQ(calls(), 0);
  EXPECT_EQ(sampler->peak_kib(), 0u);
  EXPECT_EQ(sampler->last_kib(), 0u);
}

TEST_F(SamplerTest, TracksLatestAndPeakAcrossResets) {
  // Samples: 500, 900, then failures and junk that change nothing, 300, 0.
  script("500\n900\nFAIL\nEMPTY\n-7\n300\n 0\n");
  auto sampler = RssSampler::spawn(milliseconds(1));
  ASSERT_TRUE(sampler);
  sampler->set_pid(::getpid());
  wait_calls(2);
  std::this_thread::sleep_for(milliseconds(20));
  // Once the script ends the sampler keeps reading 0.
  wait_calls(8);
  EXPECT_EQ(sampler->last_kib(), 0u);
  EXPECT_EQ(sampler->peak_kib(), 900u);
  sampler->reset_peak();
  EXPECT_EQ(sampler->peak_kib(), 0u);
}

TEST_F(SamplerTest, ResetStartsTheWindowAtTheLatestSample) {
  script("800\n");
  auto sampler = RssSampler::spawn(milliseconds(1));
  ASSERT_TRUE(sampler);
  sampler->set_pid(::getpid());
  wait_calls(2);
  script("200\n");  // the counter runs past the one-line script: every sample is now 200
  wait_calls(calls() + 3);
  EXPECT_EQ(sampler->last_kib(), 200u);
  EXPECT_EQ(sampler->peak_kib(), 800u);
  sampler->reset_peak();
  EXPECT_EQ(sampler->peak_kib(), 200u);
}

TEST_F(SamplerTest, DestroyingTheHandleStopsTheThread) {
  script("100\n");
  {
    auto sampler = RssSampler::spawn(milliseconds(1));
    ASSERT_TRUE(sampler);
    sampler->set_pid(::getpid());
    wait_calls(3);
  }
  int after_stop = calls();
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(calls(), after_stop);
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
