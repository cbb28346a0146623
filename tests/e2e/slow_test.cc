// The limits that only show at their real length: 60 s to connect, 30 s of
// grace before SIGKILL. Labelled "slow" and kept out of the default run.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "e2e/kestrova_process.h"
#include "support/test_dir.h"

namespace kestrova::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// The limits these tests see whole, as kestrova has them.
constexpr seconds kConnectLimit{60};
constexpr seconds kStopGrace{30};

class SlowTest : public testing::TestDirFixture {
 protected:
  const fs::path& tmp_ = dir_;
};

TEST_F(SlowTest, NodeThatNeverListensEndsTheRunAfterSixtySeconds) {
  auto start = Clock::now();
  Outcome o = run_kestrova({.args = {"--server-bin", FAKE_NODE_BIN, "--n", "0", "--queries", "0"},
                            .env = {{"TMPDIR", tmp_.string()}, {"KESTROVA_FAKE_MODE", "never-listen"}},
                            .cwd = {}});
  auto took = Clock::now() - start;
  EXPECT_EQ(o.status, 2);
  // The whole limit, and after it no more than stopping the node may take:
  // a run still going past that sat out a second wait.
  EXPECT_GE(took, kConnectLimit);
  EXPECT_LT(took, kConnectLimit + kStopGrace);
  EXPECT_TRUE(std::regex_search(o.err(), std::regex("kestrova: could not connect to node at http://127\\.0\\.0\\.1:[0-9]+: "
                                                    "Connection refused\n--- node log tail ---\nfake node ")))
      << o.err();
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(SlowTest, NodeThatIgnoresSigtermIsKilledAfterTheGrace) {
  // Interrupted while connecting, the harness stops the node that ignores
  // SIGTERM: 30 s of grace, then SIGKILL.
  KestrovaProcess p({.args = {"--server-bin", FAKE_NODE_BIN},
                     .env = {{"TMPDIR", tmp_.string()}, {"KESTROVA_FAKE_MODE", "ignore-term"}},
                     .cwd = {}});
  ASSERT_TRUE(p.wait_for_err("kestrova: spawning "));
  pid_t node = fake_node_pid(p.err_so_far());
  ASSERT_GT(node, 0);
  auto start = Clock::now();
  ::kill(p.pid(), SIGINT);
  Outcome o = p.finish();
  auto took = Clock::now() - start;
  EXPECT_EQ(o.status, 130);
  // The whole grace, and the interrupt cut the connect wait short: the
  // run ends before that limit would have.
  EXPECT_GE(took, kStopGrace);
  EXPECT_LT(took, kConnectLimit);
  EXPECT_TRUE(process_gone(node));
  EXPECT_TRUE(fs::is_empty(tmp_));
}

}  // namespace
}  // namespace kestrova::testing
