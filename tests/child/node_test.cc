/*
 * Runs Node against a shell script in place of the server and checks what the child is given, how
 * it is stopped and what a restart does. The fixture puts the record's path in the environment,
 * the child writes prefixed lines there, and the tests poll the file and read the lines back by
 * prefix. A test that launches a child waits for its "fds" line before inspecting or stopping it,
 * because the script runs on its own time once spawn has returned.
 */
#include "child/node.h"
#include "support/eventually.h"
#include "support/stderr_capture.h"
#include "support/test_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class NodeTest : public testing::TestDirFixture {
 protected:
  // Set before any spawn, because a child gets its environment at launch. IGNORE_TERM is cleared
  // since the test that sets it leaves it set, which would change how a later test's node stops in
  // the same process.
  void SetUp() override {
    record_ = dir_ / "record";
    ::setenv("RECORD", record_.c_str(), 1);
    ::setenv("VANTOREL_MEMORY_BUDGET_BYTES", "999", 1);  // must be overridden
    ::unsetenv("IGNORE_TERM");
    saved_path_ = std::getenv("PATH");
  }
  // One test points PATH at a directory that does not exist; later tests in the same process need
  // the real one back.
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  // Built anew on each call, so a test can change a field freely. The budget is 2^31, one more
  // than a signed 32-bit integer holds, so a narrowing on the way to the child would show in the
  // record.
  NodeParams params() const {
    return {.server_bin = fs::path(TEST_SCRIPTS) / "record_node.sh",
            .data_dir = "/tmp/d",
            .listen = "127.0.0.1:5000",
            .budget_bytes = 2147483648ULL,
            .log = dir_ / "node.log"};
  }
  // A missing file reads as an empty string, which lets wait_record poll before the child has
  // created the record.
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Waits until the record holds `count` lines starting with `prefix`.
  bool wait_record(const std::string& prefix, size_t count = 1) {
    return testing::eventually([&] {
      std::istringstream in(read(record_));
      size_t seen = 0;
      // Adds 1 or 0. Lines of earlier launches stay in the record, so waiting for a second launch
      // takes a `count` of 2; with 1 the first launch's line would do.
      for (std::string line; std::getline(in, line);) seen += line.starts_with(prefix);
      return seen >= count;
    });
  }
  std::vector<std::string> record_lines(const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(read(record_));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
    }
    return out;
  }

  fs::path record_;
  std::string saved_path_;
};

const NodeTimings kFast{.grace = milliseconds(500), .poll = milliseconds(10)};

TEST_F(NodeTest, LaunchesWithTheFixedCommandLineAndEnvironment) {
  auto node = Node::spawn(params(), kFast);
  ASSERT_TRUE(node) << node.error();
  ASSERT_TRUE(wait_record("fds"));
  // Order and number both count: one extra argument fails the match. The listen address appears
  // twice, the second time as the URL of peer 1.
  EXPECT_THAT(record_lines("arg "),
              ::testing::ElementsAre("serve", "--data-dir", "/tmp/d", "--listen", "127.0.0.1:5000", "--no-ui",
                                     "--node-id", "1", "--peers", "1=http://127.0.0.1:5000", "--meta-members", "1",
                                     "--owner-shards", "1"));
  EXPECT_THAT(record_lines("budget "), ::testing::ElementsAre("2147483648"));
  EXPECT_TRUE(node->shutdown());
}

TEST_F(NodeTest, ChildGetsOnlyItsStandardStreams) {
  // A descriptor some library opened without close-on-exec must not leak.
  int leaky = ::open((dir_ / "leaky").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(leaky, 0);
  auto node = Node::spawn(params(), kFast);
  ::close(leaky);
  ASSERT_TRUE(node);
  ASSERT_TRUE(wait_record("fds"));
  fs::path fd_dir = fs::path("/proc") / std::to_string(node->pid()) / "fd";
  std::map<int, std::string> targets;
  for (const auto& entry : fs::directory_iterator(fd_dir)) {
    std::error_code ec;
    targets[std::stoi(entry.path().filename())] = fs::read_symlink(entry.path(), ec).string();
  }
  // A descriptor missing from the map reads as an empty string through operator[], so a closed
  // stream fails the comparison.
  EXPECT_EQ(targets[0], "/dev/null");
  EXPECT_EQ(targets[1], (dir_ / "node.log").string());
  EXPECT_EQ(targets[2], (dir_ / "node.log").string());
  for (const auto& [fd, target] : targets) {
    if (fd <= 2) continue;
    // The shell keeps its script open; nothing else of ours may be there.
    EXPECT_EQ(target, fs::canonical(params().server_bin).string()) << "fd " << fd;
  }
  EXPECT_TRUE(node->shutdown());
}

TEST_F(NodeTest, LogIsAppendedAcrossSpawnAndRestart) {
  std::ofstream(dir_ / "node.log") << "earlier content\n";
  auto node = Node::spawn(params(), kFast);
  ASSERT_TRUE(node);
  pid_t first = node->pid();
  ASSERT_TRUE(wait_record("fds"));
  ASSERT_TRUE(node->shutdown());
  ASSERT_TRUE(node->restart());
  pid_t second = node->pid();
  ASSERT_TRUE(wait_record("fds", 2));
  ASSERT_TRUE(node->shutdown());
  std::string log = read(dir_ / "node.log");
  // The earlier content must still come first, so neither launch may truncate the file. Both
  // streams of a launch share it and appear in the order written.
  std::string expected = "earlier content\nstdout of " + std::to_string(first) + "\nstderr of " +
                         std::to_string(first) + "\nstdout of " + std::to_string(second) + "\nstderr of " +
                         std::to_string(second) + "\n";
  EXPECT_EQ(log, expected);
}

TEST_F(NodeTest, ShutdownNoticesAQuickExit) {
  auto node = Node::spawn(params(), {.grace = milliseconds(30000), .poll = milliseconds(100)});
  ASSERT_TRUE(node);
  ASSERT_TRUE(wait_record("fds"));
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(node->shutdown());
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(30000)) << "did not sit out the grace";
  EXPECT_THAT(record_lines("term "), ::testing::SizeIs(1));
  EXPECT_NE(::kill(node->pid(), 0), 0);  // reaped: no such process
}

TEST_F(NodeTest, ShutdownKillsANodeThatIgnoresSigterm) {
  ::setenv("IGNORE_TERM", "1", 1);
  auto node = Node::spawn(params(), kFast);
  ASSERT_TRUE(node);
  ASSERT_TRUE(wait_record("fds"));
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(node->shutdown());
  auto took = std::chrono::steady_clock::now() - start;
  // The kill may come only after the full 500 ms of grace; less elapsed time would mean the node
  // was not given its chance to end.
  EXPECT_GE(took, kFast.grace);
  EXPECT_NE(::kill(node->pid(), 0), 0);
}

TEST_F(NodeTest, FailedRestartKeepsTheReapedHandle) {
  // A private copy of the script, so that deleting it makes the restart fail without harming other
  // tests.
  fs::path copy = dir_ / "node.sh";
  fs::copy_file(params().server_bin, copy);
  NodeParams p = params();
  p.server_bin = copy;
  // Sitting out this grace would take far longer than returning at once.
  const NodeTimings patient{.grace = std::chrono::minutes(1), .poll = milliseconds(10)};
  auto node = Node::spawn(p, patient);
  ASSERT_TRUE(node);
  pid_t old = node->pid();
  ASSERT_TRUE(wait_record("fds"));
  ASSERT_TRUE(node->shutdown());
  fs::remove(copy);
  auto restarted = node->restart();
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error(), "cannot run " + copy.string() + ": No such file or directory");
  EXPECT_EQ(node->pid(), old);
  // No kill is sent to a reaped pid: shutdown returns at once.
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(node->shutdown());
  EXPECT_LT(std::chrono::steady_clock::now() - start, patient.grace) << "no grace for a process already gone";
}

// With no `kill` to run, the stop still asks first: SIGTERM goes to the
// node's group directly, and that is said.
TEST_F(NodeTest, ShutdownSignalsItselfWhenKillCannotRun) {
  auto node = Node::spawn(params(), {.grace = milliseconds(30000), .poll = milliseconds(10)});
  ASSERT_TRUE(node);
  // PATH is spoiled only after the launch, so the stop alone has to do without `kill`.
  ASSERT_TRUE(wait_record("fds"));
  ::setenv("PATH", (dir_ / "nothing-here").c_str(), 1);
  testing::StderrCapture capture;
  auto stopped = node->shutdown();
  const std::string err = capture.text();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_THAT(record_lines("term "), ::testing::ElementsAre(std::to_string(node->pid()))) << "asked, not killed";
  EXPECT_EQ(err, "kestrova: kill: No such file or directory; sent SIGTERM to the node's process group directly\n");
}

TEST_F(NodeTest, RestartRefusesWhileTheOldNodeRuns) {
  auto node = Node::spawn(params(), kFast);
  ASSERT_TRUE(node);
  const pid_t old = node->pid();
  ASSERT_TRUE(wait_record("fds"));
  auto restarted = node->restart();
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error(), "the node (pid " + std::to_string(old) + ") is still running");
  EXPECT_EQ(node->pid(), old);
  EXPECT_THAT(record_lines("pid "), ::testing::SizeIs(1)) << "nothing else launched";
  ASSERT_TRUE(node->shutdown());
  // Exactly one SIGTERM, from the shutdown above: the refused restart sent the node none.
  EXPECT_THAT(record_lines("term "), ::testing::ElementsAre(std::to_string(old)));
}

TEST_F(NodeTest, SpawnErrors) {
  NodeParams missing = params();
  missing.server_bin = dir_ / "absent";
  auto node = Node::spawn(missing, kFast);
  ASSERT_FALSE(node);
  // The failure to execute comes back from spawn itself with the system's reason, not as a child
  // that exits later.
  EXPECT_EQ(node.error(), "cannot run " + missing.server_bin.string() + ": No such file or directory");

  NodeParams bad_log = params();
  bad_log.log = dir_ / "no" / "such" / "dir" / "node.log";
  auto unlogged = Node::spawn(bad_log, kFast);
  ASSERT_FALSE(unlogged);
  EXPECT_EQ(unlogged.error(), "cannot open log " + bad_log.log.string() + ": No such file or directory");
}

TEST_F(NodeTest, ReleasingTheHandleStopsTheNode) {
  pid_t pid;
  {
    auto node = Node::spawn(params(), kFast);
    ASSERT_TRUE(node);
    pid = node->pid();
    ASSERT_TRUE(wait_record("fds"));
  }
  // Signal 0 still reaches a zombie, so its failure shows that the child was waited for as well as
  // ended.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_THAT(record_lines("term "), ::testing::SizeIs(1));
}

}  // namespace
}  // namespace kestrova
