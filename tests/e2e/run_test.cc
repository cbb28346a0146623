// Whole runs against the fake node executable, with every limit scaled down.
#include "run/run.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child/node_usage.h"
#include "support/stderr_capture.h"
#include "support/test_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using ::testing::HasSubstr;

RunTimings fast_timings() {
  RunTimings t;
  t.connect_limit = milliseconds(5000);
  // Far above a loaded machine's time for a call the fake answers at once
  // (beside eight busy loops one took over 500 ms), short for the tests of
  // a node that stops answering.
  t.call_limit = milliseconds(5000);
  t.configure = {.registration_window = milliseconds(500), .registration_pause = milliseconds(20)};
  t.pipeline_limit = milliseconds(1000);
  t.embedder_limit = milliseconds(1000);
  t.readiness_poll = milliseconds(20);
  t.retry = {.attempts = 80, .first_pause = milliseconds(1), .max_pause = milliseconds(5)};
  t.enrich_poll = milliseconds(50);
  t.serving_limit = milliseconds(3000);
  t.serving_poll = milliseconds(20);
  t.node = {.grace = milliseconds(2000), .poll = milliseconds(20)};
  t.sample_interval = milliseconds(50);
  return t;
}

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Copies with a close-on-exec descriptor: a process forked meanwhile by
// another thread must not keep the copy open for writing, or executing it
// fails with "Text file busy".
void copy_executable(const fs::path& from, const fs::path& to) {
  std::string bytes = read(from);
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

class RunTest : public testing::TestDirFixture {
 protected:
  void SetUp() override {
    args_.server_bin = FAKE_NODE_BIN;
    args_.models_dir = dir_ / "models";
    args_.data_dir = dir_ / "data";
    args_.out = dir_ / "r.json";
    args_.n = 50;
    args_.queries = 20;
    args_.enrich_stall_s = 1;
    ::setenv("GITHUB_SHA", "cafe", 1);
  }
  void TearDown() override { ::unsetenv("KESTROVA_FAKE_MODE"); }

  int run_with(const std::string& mode, const RunTimings& timings = fast_timings()) {
    ::setenv("KESTROVA_FAKE_MODE", mode.c_str(), 1);
    testing::StderrCapture capture;
    int status = run(args_, timings);
    err_ = capture.text();
    return status;
  }
  std::string record() const { return read(*args_.data_dir / "fake-node.record"); }
  std::vector<std::string> record_lines(const std::string& prefix) const {
    std::vector<std::string> out;
    std::istringstream in(record());
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
    }
    return out;
  }
  // Every node process the run started has gone.
  void expect_no_node_left() const {
    for (const std::string& pid : record_lines("pid: ")) {
      EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "node " << pid << " still running";
    }
  }
  std::string json() const { return read(args_.out); }

  Args args_;
  std::string err_;
};

TEST_F(RunTest, NormalRunReportsFourPhases) {
  EXPECT_EQ(run_with("normal"), 0) << err_;
  std::string j = json();
  EXPECT_THAT(j, HasSubstr("\"commit\": \"cafe\""));
  EXPECT_THAT(j, HasSubstr("\"failed\": false,\n      \"episodes\": 50\n"));
  EXPECT_THAT(j, HasSubstr("\"episodic_committed\": 50,\n      \"target\": 49,\n      \"entities\": 8\n"));
  EXPECT_THAT(j, HasSubstr("\"queries\": 20,\n      \"total_hits\": 400\n"));
  EXPECT_THAT(j, HasSubstr("\"restart\": {"));
  EXPECT_THAT(j, ::testing::Not(HasSubstr("\"failed\": true")));
  EXPECT_THAT(err_, HasSubstr("kestrova: [ingest] 50 episodes\xe2\x80\xa6\n"));
  EXPECT_THAT(err_, HasSubstr("kestrova: [enrich] waiting for the pipeline to drain\xe2\x80\xa6\n"));
  EXPECT_THAT(err_, HasSubstr("kestrova: [search] 20 queries\xe2\x80\xa6\n"));
  EXPECT_THAT(err_, HasSubstr("kestrova: [restart] SIGTERM + relaunch on the same data dir\xe2\x80\xa6\n"));
  EXPECT_THAT(err_, HasSubstr("kestrova: wrote " + args_.out.string() + "\n"));
  EXPECT_TRUE(std::regex_search(err_, std::regex("\n  restart +[0-9.]+ +[0-9.]+ +[0-9.]+ +ok  time_to_serving_ms=[0-9]+\n")))
      << err_;
  EXPECT_THAT(err_, ::testing::Not(HasSubstr("FAILED")));

  // The node saw the configuration, then the workload, in order.
  std::vector<std::string> calls = record_lines("call: ");
  std::vector<std::string> expected = {"UpsertProvider"};
  for (int i = 0; i < 7; ++i) expected.insert(expected.end(), {"GetLlmConfig", "AssignRole"});
  expected.insert(expected.end(), {"GetLlmConfig", "SetEmbedder", "GetPipelineStatus", "GetEmbedderStatus"});
  expected.insert(expected.end(), 50, "AddEpisode");
  ASSERT_GE(calls.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + expected.size()), expected);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Search"), 20);

  // Two processes, the same command line, the log of both in order.
  auto pids = record_lines("pid: ");
  ASSERT_EQ(pids.size(), 2u);
  auto argvs = record_lines("argv: ");
  EXPECT_EQ(argvs[0], argvs[1]);
  std::string log = read(*args_.data_dir / "node.log");
  EXPECT_LT(log.find("fake node " + pids[0]), log.find("fake node " + pids[1]));
  expect_no_node_left();
}

TEST_F(RunTest, IngestRotatesGroupsAndSessions) {
  args_.n = 7;
  args_.groups = 3;
  args_.sessions = 2;
  args_.queries = 0;
  EXPECT_EQ(run_with("normal"), 0) << err_;
  std::vector<std::string> episodes = record_lines("episode: ");
  ASSERT_EQ(episodes.size(), 7u);
  // Group i mod 3, session "{group}:{run tag}:s{i mod 2}"; the tag is the run's start in Unix seconds.
  std::smatch tag;
  ASSERT_TRUE(std::regex_match(episodes[0], tag, std::regex("kestrova-g0 kestrova-g0:([0-9]{10}):s0")))
      << episodes[0];
  const std::string t = tag[1];
  EXPECT_EQ(episodes, (std::vector<std::string>{
                          "kestrova-g0 kestrova-g0:" + t + ":s0", "kestrova-g1 kestrova-g1:" + t + ":s1",
                          "kestrova-g2 kestrova-g2:" + t + ":s0", "kestrova-g0 kestrova-g0:" + t + ":s1",
                          "kestrova-g1 kestrova-g1:" + t + ":s0", "kestrova-g2 kestrova-g2:" + t + ":s1",
                          "kestrova-g0 kestrova-g0:" + t + ":s0"}));
}

TEST_F(RunTest, SearchRotatesGroupsTextsAndRetrievers) {
  args_.n = 4;
  args_.queries = 6;
  EXPECT_EQ(run_with("normal"), 0) << err_;
  EXPECT_EQ(record_lines("search: "),
            (std::vector<std::string>{
                "kestrova-g0 | Entity_A affiliated organization | edge_name_and_fact",
                "kestrova-g1 | Entity_B relation graph memory | node_name_and_summary",
                "kestrova-g2 | affiliated entity vector index | edge_name_and_fact",
                "kestrova-g3 | synthetic person organization enrichment | node_name_and_summary",
                "kestrova-g0 | Entity_A affiliated organization | edge_name_and_fact",
                "kestrova-g1 | Entity_B relation graph memory | node_name_and_summary",
            }));
  EXPECT_THAT(json(), HasSubstr("\"queries\": 6,\n      \"total_hits\": 120\n"));
}

// An open loop at a fixed rate after the search phase: nine searches of
// the search phase's rotation to one AddEpisode of a new episode, each call
// timed from when it was due and from when it was sent.
TEST_F(RunTest, LoadPhaseSendsTheMixAtTheRate) {
  args_.n = 4;
  args_.queries = 2;
  args_.load_rps = 50;
  args_.load_s = 1;
  args_.detail = dir_ / "d.json";
  // Whether 95 % of the calls are answered inside one second is this
  // machine's speed on the day (the verdict itself is load_plan_test's): a
  // load that falls short may fail for being late, and for nothing else.
  const int status = run_with("normal");
  ASSERT_TRUE(status == 0 || status == 1) << err_;
  EXPECT_THAT(err_, HasSubstr("kestrova: [load] 50 calls/s for 1 s\xe2\x80\xa6\n"));
  EXPECT_TRUE(std::regex_search(
      err_, std::regex("\n  search .* ok .*\n  load +[0-9.]+ +[0-9.]+ +[0-9.]+ +" + std::string(status == 0 ? "ok" : "FAIL") +
                       "  rate_rps=50 calls_sent=50 calls_failed=0 achieved_rps=[0-9]+\n  restart .* ok ")))
      << err_;
  if (status == 1) {
    EXPECT_TRUE(std::regex_search(err_, std::regex("kestrova: \\[load\\] achieved [0-9.]+ calls/s of 50 asked: "
                                                   "(sender|answers) late \\(")))
        << err_;
  }
  // The rotation starts anew; calls out at once may be served in any order.
  const std::vector<std::string> rotation = {
      "kestrova-g0 | Entity_A affiliated organization | edge_name_and_fact",
      "kestrova-g1 | Entity_B relation graph memory | node_name_and_summary",
      "kestrova-g2 | affiliated entity vector index | edge_name_and_fact",
      "kestrova-g3 | synthetic person organization enrichment | node_name_and_summary",
  };
  std::vector<std::string> searches = record_lines("search: "), expected;
  ASSERT_EQ(searches.size(), 2u + 45u);
  for (size_t i = 0; i < 45; ++i) expected.push_back(rotation[i % 4]);
  searches.erase(searches.begin(), searches.begin() + 2);
  std::sort(searches.begin(), searches.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(searches, expected);
  // New episodes, numbered on from the ingest's.
  std::vector<std::string> episodes = record_lines("episode: ");
  ASSERT_EQ(episodes.size(), 4u + 5u);
  const std::string tag = episodes[0].substr(episodes[0].find(':') + 1, 10);
  episodes.erase(episodes.begin(), episodes.begin() + 4);
  std::sort(episodes.begin(), episodes.end());
  std::vector<std::string> new_episodes;
  for (int k = 4; k < 9; ++k) {
    const std::string group = "kestrova-g" + std::to_string(k % 4);
    new_episodes.push_back(group + " " + group + ":" + tag + ":s" + std::to_string(k % 8));
  }
  std::sort(new_episodes.begin(), new_episodes.end());
  EXPECT_EQ(episodes, new_episodes);

  const auto doc = nlohmann::json::parse(read(*args_.detail));
  EXPECT_EQ(doc["phases"]["load"]["calls_sent"], 50);
  const auto& load = doc["detail"]["phases"]["load"];
  EXPECT_EQ(load["load"]["mix_pct"], (nlohmann::json{{"search", 90}, {"add_episode", 10}}));
  EXPECT_EQ(load["load"]["sent"], (nlohmann::json{{"search", 45}, {"add_episode", 5}}));
  EXPECT_EQ(load["load"]["answered_per_second"].size(), 1u);
  for (const char* kind : {"search", "add_episode"}) {
    const auto& corrected = load["calls"][kind];
    const auto& uncorrected = load["calls"][std::string(kind) + "_uncorrected"];
    EXPECT_EQ(corrected["count"], uncorrected["count"]) << kind;
    EXPECT_EQ(corrected["failures"], 0) << kind;
    // Each call's wait from when it was due holds its wait from its send.
    for (const char* p : {"p50_ms", "p99_ms", "max_ms"}) {
      EXPECT_GE(corrected[p].get<double>(), uncorrected[p].get<double>() * 0.99) << kind << " " << p;
    }
  }
  EXPECT_TRUE(load.contains("node_cpu_s")) << load;
  EXPECT_TRUE(load.contains("hwm_mb")) << load;
}

// A node that stops answering holds the phase no longer than the sending
// window and the call limit: each call fails at its limit, and the line
// says why the rate fell short.
TEST_F(RunTest, AStuckNodeFailsTheLoadWithinItsBound) {
  args_.load_rps = 5;
  args_.load_s = 4;
  EXPECT_EQ(run_with("hang-load"), 1) << err_;
  // The node stops at the load's tenth search, so at most ten of twenty
  // calls are answered. A sender held up by a busy machine is said to be late, rightly.
  EXPECT_TRUE(std::regex_search(err_, std::regex("kestrova: \\[load\\] achieved [0-2]\\.[0-9] calls/s of 5 asked: "
                                                 "(answers late \\(([0-9]|10) of 20 calls sent answered within 4 s\\)|"
                                                 "sender late \\([0-9]+ of 20 calls due sent in time\\))\n")))
      << err_;
  // Each call waited its limit and no longer.
  EXPECT_TRUE(std::regex_search(err_, std::regex("kestrova: \\[load\\] [0-9]+ of 20 calls failed; the first: "
                                                 "DeadlineExceeded: Deadline Exceeded\n")))
      << err_;
  EXPECT_THAT(json(), HasSubstr("\"load\": {"));
  EXPECT_TRUE(std::regex_search(err_, std::regex("\n  load .* FAIL  rate_rps=5 calls_sent=20 calls_failed=[1-9][0-9]* ")));
  EXPECT_TRUE(std::regex_search(err_, std::regex("\n  restart +[0-9.]+ +[0-9.]+ +[0-9.]+ +ok  "))) << err_;
  expect_no_node_left();
}

// One call out at a time to a node that takes 150 ms a search, ten due a
// second: every other call is held back until the one out ends. Each is
// still sent, and its latency counts from when it was due.
TEST_F(RunTest, ACallHeldBackIsTimedFromWhenItWasDue) {
  args_.load_rps = 10;
  args_.load_s = 1;
  args_.detail = dir_ / "d.json";
  RunTimings timings = fast_timings();
  timings.load_calls_out_limit = 1;
  EXPECT_EQ(run_with("slow-load", timings), 1) << err_;
  EXPECT_TRUE(std::regex_search(err_, std::regex("kestrova: \\[load\\] achieved [0-9.]+ calls/s of 10 asked: answers "
                                                 "late \\([0-9]+ of 10 calls sent answered within 1 s; [1-9] held "
                                                 "back, too many calls out\\)\n")))
      << err_;
  const auto doc = nlohmann::json::parse(read(*args_.detail));
  EXPECT_EQ(doc["phases"]["load"]["calls_sent"], 10);
  const auto& calls = doc["detail"]["phases"]["load"]["calls"];
  EXPECT_EQ(calls["search"]["count"].get<int>() + calls["add_episode"]["count"].get<int>(), 10) << calls;
  // Call 8, a search due at 800 ms, is answered after nine searches of
  // 150 ms each, one after the other: at least 550 ms after it was due.
  EXPECT_GE(calls["search"]["max_ms"].get<double>(), 550) << calls;
  // A held call's wait before it was sent counts from when it was due, not
  // from when it was sent: the node's slowness parts the two figures.
  EXPECT_GE(calls["search"]["max_ms"].get<double>(), calls["search_uncorrected"]["max_ms"].get<double>() + 200)
      << calls;
}

TEST_F(RunTest, EnrichStallCountsFromTheLastProgress) {
  // Counts grow by one a group per poll for 30 polls (about 1.5 s), then stop.
  // A stall limit counted from the phase start would give up at 1 s.
  args_.n = 200;
  args_.enrich_stall_s = 1;
  EXPECT_EQ(run_with("creep"), 0) << err_;
  EXPECT_THAT(err_, HasSubstr("kestrova: [enrich] stalled at 120/200 (no progress for 1s)\n"));
  EXPECT_THAT(json(), HasSubstr("\"episodic_committed\": 120,\n      \"target\": 196,"));
}

TEST_F(RunTest, RelaunchedNodeThatNeverServesFailsTheRestart) {
  EXPECT_EQ(run_with("unready-relaunch"), 1);
  EXPECT_THAT(err_, HasSubstr("kestrova: [restart] node did not return to serving within 3s\n"
                              "--- node log tail ---\n"));
  std::smatch ms;
  std::string j = json();
  ASSERT_TRUE(std::regex_search(j, ms, std::regex("\"failed\": true,\n +\"time_to_serving_ms\": ([0-9]+)\n")))
      << j;
  // The scaled serving limit is 3 s: the wait lasts at least that long.
  EXPECT_GE(std::stoi(ms[1]), 3000);
  expect_no_node_left();
}

// A relaunched node that loads for 300 ms and grows by 64 MiB as it starts
// serving: the restart ends with its memory as it serves, not with an
// earlier reading of it, nor with one of the node that was stopped, and no
// reading of 0 (a process gone but not yet reaped) is kept.
TEST_F(RunTest, RestartsEndIsTheRelaunchedNodeAsItServes) {
  args_.n = 4;
  args_.queries = 2;
  args_.detail = dir_ / "d.json";
  EXPECT_EQ(run_with("grow-when-serving"), 0) << err_;
  const auto doc = nlohmann::json::parse(read(*args_.detail));
  const auto& restart = doc["phases"]["restart"];
  EXPECT_GE(restart["time_to_serving_ms"].get<int>(), 300) << restart;
  EXPECT_GE(restart["end_rss_mb"].get<double>(), 64) << restart;
  const auto& timeline = doc["detail"]["rss_timeline"];
  ASSERT_FALSE(timeline.empty());
  for (const auto& reading : timeline) EXPECT_GT(reading[1].get<double>(), 0) << timeline;
}

// A relaunched node that serves an empty store fails the restart, with the
// count in the detail document and the results file in its usual shape.
TEST_F(RunTest, ARelaunchThatLostItsDataFailsTheRestart) {
  args_.detail = dir_ / "d.json";
  EXPECT_EQ(run_with("lose-data-on-relaunch"), 1) << err_;
  EXPECT_THAT(err_, HasSubstr("kestrova: [restart] the relaunched node counts 0 committed episodes, 50 before the "
                              "stop\n"));
  EXPECT_TRUE(std::regex_search(err_, std::regex("\n  restart +[0-9.]+ +[0-9.]+ +[0-9.]+ +FAIL  time_to_serving_ms=[0-9]+\n")))
      << err_;
  EXPECT_TRUE(std::regex_search(json(), std::regex("\"restart\": \\{\n[^}]*\"failed\": true,\n +\"time_to_serving_ms\": [0-9]+\n +\\}")))
      << json();
  const auto doc = nlohmann::json::parse(read(*args_.detail));
  EXPECT_EQ(doc["detail"]["phases"]["restart"]["episodic_committed"], 0);
  expect_no_node_left();
}

// A node over the budget it was given fails each phase it broke it in, with
// one line naming the phase, its peak and the budget.
TEST_F(RunTest, APhaseOverTheMemoryBudgetFails) {
  args_.budget_bytes = 1 << 20;  // far below any process's memory
  EXPECT_EQ(run_with("normal"), 1) << err_;
  for (const char* phase : {"ingest", "enrich", "search", "restart"}) {
    EXPECT_TRUE(std::regex_search(err_, std::regex(std::string("\nkestrova: \\[") + phase +
                                                   "\\] peak [0-9]+\\.[0-9] MiB( \\(sampled\\))? is over the node's "
                                                   "memory budget of 1\\.0 MiB\n")))
        << phase << err_;
  }
  EXPECT_THAT(err_, HasSubstr("  budget: detected_ceiling_mb=1\n"));
}

// With --detail the restart probes every 25 ms, and the detail document has
// the time to serving they read; the results file keeps the figure of the
// probes every 250 ms. The relaunched node fails the probe for its first
// 300 ms, probed some ten times meanwhile.
TEST_F(RunTest, DetailTimesTheReturnToServingFinely) {
  args_.n = 4;
  args_.queries = 2;
  args_.detail = dir_ / "d.json";
  RunTimings timings = fast_timings();
  timings.serving_poll = milliseconds(250);
  EXPECT_EQ(run_with("grow-when-serving", timings), 0) << err_;
  const auto doc = nlohmann::json::parse(read(*args_.detail));
  const int coarse = doc["phases"]["restart"]["time_to_serving_ms"].get<int>();
  const int fine = doc["detail"]["phases"]["restart"]["time_to_serving_ms"].get<int>();
  EXPECT_GE(fine, 290);
  EXPECT_LE(fine, coarse);
  EXPECT_GE(doc["detail"]["phases"]["restart"]["calls"]["serving_probe"]["count"].get<int>(), 5);
  EXPECT_EQ(doc["detail"]["run"]["serving_probe_ms"], 25);
}

TEST_F(RunTest, TransientRefusalsAreRetried) {
  EXPECT_EQ(run_with("unavailable-first"), 0) << err_;
  EXPECT_THAT(json(), HasSubstr("\"total_hits\": 400"));
}

TEST_F(RunTest, IngestFailureStillRunsEveryPhase) {
  args_.enrich_stall_s = 0;
  EXPECT_EQ(run_with("fail-ingest"), 1);
  EXPECT_THAT(err_, HasSubstr("kestrova: [ingest] AddEpisode failed at episode 0: InvalidArgument: episode rejected\n"));
  EXPECT_THAT(err_, HasSubstr("kestrova: [enrich] nothing committed \xe2\x80\x94 the stub/embedder path is broken\n"));
  EXPECT_TRUE(err_.ends_with("kestrova: FAILED (one or more phases failed)\n")) << err_;
  std::string j = json();
  for (const char* name : {"ingest", "enrich", "search", "restart"}) EXPECT_THAT(j, HasSubstr(std::string("\"") + name + "\": {"));
  auto calls = record_lines("call: ");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "AddEpisode"), 1);
  expect_no_node_left();
}

TEST_F(RunTest, RejectedConfigurationEndsTheSetup) {
  EXPECT_EQ(run_with("reject-config"), 2);
  EXPECT_THAT(err_, HasSubstr("kestrova: configure failed: UpsertProvider failed (meta group up?): status: "
                              "FailedPrecondition, message: \"provider rejected\""));
  EXPECT_THAT(err_, HasSubstr("--- node log tail ---\nfake node "));
  EXPECT_FALSE(fs::exists(args_.out));
  expect_no_node_left();
}

TEST_F(RunTest, EnrichmentStallAndTimeOut) {
  // Limits of zero end a pass that runs longer than a poll: with a poll
  // longer than the test, every pass is whole however slowly a loaded
  // machine answers, and the wait ends on the first pass's count.
  RunTimings timings = fast_timings();
  timings.enrich_poll = std::chrono::seconds(60);
  args_.enrich_stall_s = 0;
  EXPECT_EQ(run_with("stall", timings), 0);
  EXPECT_THAT(err_, HasSubstr("kestrova: [enrich] stalled at 20/50 (no progress for 0s)\n"));
  EXPECT_THAT(json(), HasSubstr("\"episodic_committed\": 20,"));

  fs::remove_all(*args_.data_dir);
  args_.enrich_stall_s = 100;
  args_.enrich_timeout_s = 0;
  EXPECT_EQ(run_with("stall", timings), 0);
  EXPECT_THAT(err_, HasSubstr("kestrova: [enrich] timed out at 20/50\n"));
  EXPECT_THAT(err_, ::testing::Not(HasSubstr("committed\xe2\x80\xa6")));
}

// Counts the node cannot have meant end the wait at once with the node's own
// answer, never with a wait for the stall limit or the stub blamed.
TEST_F(RunTest, CountsThatCannotBeTrusted) {
  struct Case {
    std::string mode;
    std::string line;
    std::string committed;
    bool failed;
  };
  const Case cases[] = {
      {"reject-count", "kestrova: [enrich] the node rejected the count query: InvalidArgument: unsupported query\n",
       "\"episodic_committed\": 0,", true},
      {"negative-count", "kestrova: [enrich] the node counted -5 committed episodes in kestrova-g0\n",
       "\"episodic_committed\": 0,", true},
      // Four groups of INT64_MAX: held at the largest count, not wrapped round.
      {"huge-count", "", "\"episodic_committed\": 9223372036854775807,", false},
  };
  for (const Case& c : cases) {
    fs::remove_all(*args_.data_dir);
    args_.enrich_stall_s = 100;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_with(c.mode), c.failed ? 1 : 0) << c.mode << err_;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(100)) << c.mode << ": no stall wait";
    if (!c.line.empty()) {
      EXPECT_THAT(err_, HasSubstr(c.line)) << c.mode;
    }
    EXPECT_THAT(err_, ::testing::Not(HasSubstr("stub/embedder"))) << c.mode;
    EXPECT_THAT(err_, ::testing::Not(HasSubstr("stalled"))) << c.mode;
    EXPECT_THAT(json(), HasSubstr(c.committed)) << c.mode;
  }
}

// The entities are the signed sum of the groups' counts, held at the ends of
// the range; a negative count is said but is not the phase's verdict.
TEST_F(RunTest, NegativeEntityCountsAreSummedAndSaid) {
  struct Case {
    std::string mode;
    std::vector<std::string> lines;
    std::string entities;
  };
  const std::string least = "-9223372036854775808";
  const Case cases[] = {
      // 2 + -3 + 2 + 2.
      {"negative-entities", {"kestrova: [enrich] the node counted -3 entities in kestrova-g1\n"}, "3"},
      {"least-entities",
       {"kestrova: [enrich] the node counted " + least + " entities in kestrova-g0\n",
        "kestrova: [enrich] the node counted " + least + " entities in kestrova-g3\n"},
       least},
  };
  for (const Case& c : cases) {
    fs::remove_all(*args_.data_dir);
    EXPECT_EQ(run_with(c.mode), 0) << c.mode << err_;
    for (const std::string& line : c.lines) EXPECT_THAT(err_, HasSubstr(line)) << c.mode;
    EXPECT_THAT(json(), HasSubstr("\"target\": 49,\n      \"entities\": " + c.entities + "\n")) << c.mode;
    EXPECT_THAT(json(), ::testing::Not(HasSubstr("\"failed\": true"))) << c.mode;
  }
}

TEST_F(RunTest, ANodeThatDiesMidCountKeepsWhatItSaid) {
  // The third count query kills the node: the first two groups' counts
  // stand, and the death is what is reported, also when the node refuses
  // calls a while before it can be reaped.
  for (const std::string mode : {"crash-count", "slow-crash-count"}) {
    fs::remove_all(*args_.data_dir);
    EXPECT_EQ(run_with(mode), 1) << mode;
    EXPECT_THAT(err_, HasSubstr("kestrova: [enrich] the node was killed by signal 6")) << mode;
    EXPECT_THAT(err_, ::testing::Not(HasSubstr("rejected the count query"))) << mode;
    EXPECT_THAT(json(), HasSubstr("\"episodic_committed\": 26,")) << mode;
  }
}

TEST_F(RunTest, ALongCountPassHeedsTheLimits) {
  // Thousands of groups make one pass over the counts longer than a poll:
  // the time limit ends it between two calls, not after the whole pass, and
  // the entity count after it as well.
  args_.groups = 20000;
  args_.n = 20;
  args_.enrich_timeout_s = 0;
  EXPECT_EQ(run_with("nothing-committed"), 1) << err_;
  EXPECT_THAT(err_, HasSubstr("kestrova: [enrich] timed out at 0/20\n"));
  size_t counts = 0;
  for (const std::string& call : record_lines("call: ")) counts += call == "ExecuteCypher";
  EXPECT_LT(counts, 20000u) << "the pass was cut short";
}

TEST_F(RunTest, ANodeThatIsAlwaysUnavailableIsGivenUpOnAfterOneCall) {
  EXPECT_EQ(run_with("always-unavailable"), 1);
  EXPECT_THAT(err_, HasSubstr("kestrova: [ingest] AddEpisode failed at episode 0: gave up after retries: "
                              "Unavailable: raft consensus not ready\n"));
  EXPECT_THAT(err_, HasSubstr("kestrova: [enrich] the node keeps failing; not waiting for enrichment\n"));
  EXPECT_THAT(err_, HasSubstr("kestrova: [search] 20 of 20 searches failed; the first: Unknown: node keeps failing"));
  // One call's retries, then nothing more reaches the node until the relaunch.
  std::map<std::string, int> calls;
  for (const std::string& call : record_lines("call: ")) ++calls[call];
  EXPECT_EQ(calls["AddEpisode"], fast_timings().retry.attempts);
  EXPECT_EQ(calls["Search"], 0);
  expect_no_node_left();
}

TEST_F(RunTest, AsManyGroupsAsTheCountCanSay) {
  // Names are made as they are needed, and the passes over them are cut
  // short by the limits: no list of 2^64 - 1 names, no abort.
  args_.groups = UINT64_MAX;
  args_.n = 3;
  EXPECT_EQ(run_with("normal"), 0) << err_;
  EXPECT_THAT(record(), HasSubstr("episode: kestrova-g2 kestrova-g2:"));
}

TEST_F(RunTest, APhaseTheSamplerMissedIsReadAtItsEnd) {
  // A sampler that never wakes during the run: every phase is shorter than
  // its interval, and each is still read once, at its end.
  RunTimings timings = fast_timings();
  timings.sample_interval = std::chrono::hours(1);
  EXPECT_EQ(run_with("normal", timings), 0) << err_;
  const std::string j = json();
  for (const char* phase : {"ingest", "enrich", "search", "restart"}) {
    std::smatch memory;
    const std::regex figures(std::string("\"") + phase + "\": \\{\n      \"peak_rss_mb\": ([0-9.]+),\n      \"end_rss_mb\": ([0-9.]+)");
    ASSERT_TRUE(std::regex_search(j, memory, figures)) << phase << j;
    EXPECT_GT(std::stod(memory[1]), 0) << phase;
    EXPECT_GT(std::stod(memory[2]), 0) << phase;
  }
}

// A node that burns a known CPU time per episode and holds 64 MiB for 50 ms
// once: the detail document has the CPU and the exact peak, which a sampler
// that reads only at the phase's end (as a 500 ms one would, most times)
// never sees.
TEST_F(RunTest, DetailCatchesNodeCpuAndAShortSpike) {
  args_.n = 10;
  args_.detail = dir_ / "d.json";
  RunTimings timings = fast_timings();
  timings.sample_interval = std::chrono::hours(1);
  // Each call burns CPU and one touches 64 MiB: on a loaded machine that can
  // outlast the quick tests' call limit, which is not what this checks.
  timings.call_limit = std::chrono::seconds(30);
  EXPECT_EQ(run_with("burn-and-spike", timings), 0) << err_;
  EXPECT_THAT(err_, HasSubstr("kestrova: wrote " + args_.detail->string() + "\n"));
  const auto doc = nlohmann::json::parse(read(*args_.detail));
  const auto& ingest = doc["detail"]["phases"]["ingest"];
  EXPECT_GE(ingest["node_cpu_s"].get<double>(), 0.19) << ingest;
  EXPECT_LT(ingest["node_cpu_s"].get<double>(), 2.0) << ingest;
  EXPECT_GE(ingest["hwm_mb"].get<double>(), 64) << ingest;
  EXPECT_LT(doc["phases"]["ingest"]["peak_rss_mb"].get<double>(), ingest["hwm_mb"].get<double>() - 32);
  const auto& adds = ingest["calls"]["add_episode"];
  EXPECT_EQ(adds["count"], 10);
  EXPECT_GE(adds["p50_ms"].get<double>(), 19.8);
  EXPECT_GE(adds["max_ms"].get<double>(), 70);  // the spike's episode
  for (const char* phase : {"enrich", "search", "restart"}) {
    EXPECT_LT(doc["detail"]["phases"][phase]["hwm_mb"].get<double>(), 64) << phase << " has a peak of its own";
  }
  // Each phase's readings are its own, so none exceeds the exact peak
  // (beyond the results file's rounding to a tenth).
  for (const char* phase : {"ingest", "enrich", "search", "restart"}) {
    EXPECT_LE(doc["phases"][phase]["peak_rss_mb"].get<double>(),
              doc["detail"]["phases"][phase]["hwm_mb"].get<double>() + 0.05)
        << phase;
  }
  EXPECT_EQ(doc["detail"]["run"]["options"]["n"], 10);
  EXPECT_EQ(doc["detail"]["run"]["node"]["path"], fs::canonical(FAKE_NODE_BIN).string());
  // The intervals the durations were read at, as this run had them.
  EXPECT_EQ(doc["detail"]["run"]["enrich_poll_ms"], 50);
  // With --detail the restart probes at its fine interval.
  EXPECT_EQ(doc["detail"]["run"]["serving_probe_ms"], 25);
}

// The results file keeps its shape with --detail: the same keys, lines and
// layout, only the measured figures differ from run to run.
TEST_F(RunTest, DetailLeavesTheResultsFileAsItIs) {
  // The table pads each figure to its column, so the padding before a
  // number varies with the number's width and counts as part of it.
  auto shape = [](const std::string& text) { return std::regex_replace(text, std::regex(" *[0-9]+(\\.[0-9]+)?"), " #"); };
  ASSERT_EQ(run_with("normal"), 0) << err_;
  const std::string without = json();
  const std::string table_without = err_.substr(err_.find("\n  phase"));
  args_.detail = dir_ / "d.json";
  fs::remove_all(*args_.data_dir);
  ASSERT_EQ(run_with("normal"), 0) << err_;
  EXPECT_EQ(shape(json()), shape(without));
  EXPECT_EQ(shape(err_.substr(err_.find("\n  phase"))), shape(table_without));
  const auto doc = nlohmann::json::parse(read(*args_.detail));
  const auto results = nlohmann::json::parse(json());
  for (const auto& [key, value] : results.items()) EXPECT_EQ(doc[key], value) << key;
}

TEST_F(RunTest, NoRelaunchWhileSomethingStillHoldsThePort) {
  // What the stopped node left would answer in the relaunched node's place.
  EXPECT_EQ(run_with("linger-on-stop"), 1);
  EXPECT_TRUE(std::regex_search(err_, std::regex("kestrova: \\[restart\\] port [0-9]+ is still taken after the node "
                                                 "stopped; not relaunching\n")))
      << err_;
  EXPECT_EQ(record_lines("pid: ").size(), 1u) << "never relaunched";
}

TEST_F(RunTest, FloatCountsAreTruncated) {
  args_.n = 10;
  EXPECT_EQ(run_with("float-count"), 0) << err_;
  // Per group 3.9, 3.9, 2.9, 2.9 episodes and 2.9 entities each.
  EXPECT_THAT(json(), HasSubstr("\"episodic_committed\": 10,\n      \"target\": 9,\n      \"entities\": 8\n"));
}

TEST_F(RunTest, FailedRelaunchIsRecorded) {
  fs::path copy = dir_ / "node-copy";
  copy_executable(FAKE_NODE_BIN, copy);
  args_.server_bin = copy;
  EXPECT_EQ(run_with("no-relaunch"), 1);
  EXPECT_THAT(err_, HasSubstr("kestrova: [restart] relaunch failed: cannot run " + copy.string() +
                              ": No such file or directory\n"));
  EXPECT_THAT(err_, HasSubstr("  restart        0.0      0.0"));
  EXPECT_THAT(json(), HasSubstr("\"failed\": true,\n      \"time_to_serving_ms\": -1\n"));
  expect_no_node_left();
}

TEST_F(RunTest, NodeCrashDuringIngest) {
  args_.enrich_stall_s = 100;  // a dead node is not waited for
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_with("crash-ingest"), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(args_.enrich_stall_s));
  EXPECT_THAT(err_, HasSubstr("kestrova: [ingest] AddEpisode failed at episode 2: Unknown: Service was not ready: "));
  EXPECT_THAT(err_, HasSubstr("kestrova: cypher read failed: Unknown: Service was not ready: "));
  EXPECT_THAT(err_, HasSubstr("kestrova: [enrich] the node was killed by signal 6 (Aborted); not waiting for enrichment\n"));
  EXPECT_THAT(err_, ::testing::Not(HasSubstr("nothing committed")));
  // The phases after it had no node: no memory, and failed.
  for (const char* phase : {"enrich", "search"}) {
    EXPECT_TRUE(std::regex_search(err_, std::regex(std::string("\n  ") + phase + " +0\\.0 +0\\.0 +[0-9.]+ +FAIL  ")))
        << phase << err_;
  }
  // The restart brings a fresh node back, which then serves.
  EXPECT_TRUE(std::regex_search(json(), std::regex("\"restart\": \\{[^}]*\"failed\": false,\n +\"time_to_serving_ms\": [0-9]+\n")))
      << json();
  expect_no_node_left();
}

TEST_F(RunTest, HungNodeFailsOnePhaseAndTheRunEnds) {
  args_.enrich_stall_s = 100;  // a wait the run must not sit out
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_with("hang-ingest"), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(args_.enrich_stall_s));
  const std::string silent = "Unknown: node is not answering (no answer within 5s)";
  EXPECT_THAT(err_, HasSubstr("kestrova: [ingest] AddEpisode failed at episode 2: " + silent + "\n"));
  EXPECT_THAT(err_, HasSubstr("kestrova: [enrich] the node is not answering; not waiting for enrichment\n"));
  EXPECT_EQ(err_.find("cypher read failed"), err_.rfind("cypher read failed")) << "one failed count, not one a group";
  EXPECT_THAT(err_, HasSubstr("kestrova: [search] 20 of 20 searches failed; the first: " + silent + "\n"));
  // The stopped node is killed after the grace and a fresh one serves again.
  EXPECT_TRUE(std::regex_search(err_, std::regex("\n  restart +[0-9.]+ +[0-9.]+ +[0-9.]+ +ok  ")));
  std::string j = json();
  EXPECT_THAT(j, HasSubstr("\"failed\": true,\n      \"episodes\": 50\n"));
  EXPECT_THAT(j, HasSubstr("\"failed\": true,\n      \"queries\": 20,"));
  expect_no_node_left();
}

TEST_F(RunTest, NodeDyingDuringSearchFailsThePhase) {
  EXPECT_EQ(run_with("crash-search"), 1);
  EXPECT_THAT(err_, HasSubstr("kestrova: [search] 18 of 20 searches failed; the first: Unknown: Service was not ready: "));
  EXPECT_EQ(err_.find("[search] ", err_.find("[search] 18 of") + 1), std::string::npos) << "said once";
  EXPECT_THAT(json(), HasSubstr("\"failed\": true,\n      \"queries\": 20,\n      \"total_hits\": 40\n"));
  EXPECT_TRUE(std::regex_search(err_, std::regex("\n  search +[0-9.]+ +[0-9.]+ +[0-9.]+ +FAIL  queries=20 total_hits=40\n")));
  expect_no_node_left();
}

// Answers ten times the size the client takes fail while they arrive: the
// harness never holds one whole.
TEST_F(RunTest, AnOversizedAnswerIsRefusedBeforeItIsHeld) {
  args_.n = 5;
  args_.queries = 1;
  if (!reset_peak_rss(::getpid())) GTEST_SKIP() << "cannot reset this process's peak memory mark";
  const uint64_t before_kib = peak_rss_kib(::getpid()).value();
  RunTimings timings = fast_timings();
  // The node builds its 160 MiB answer before sending any of it: the whole
  // test takes 3 s alone, the search 14 s beside twelve busy loops. The
  // limit is not what this checks, so it is far beyond any machine's load.
  timings.call_limit = std::chrono::minutes(2);
  EXPECT_EQ(run_with("huge-search-reply", timings), 1) << err_;
  const uint64_t grew_mib = (peak_rss_kib(::getpid()).value() - before_kib) >> 10;
  EXPECT_THAT(err_, HasSubstr("searches failed; the first: ResourceExhausted: the node's answer is larger than the 16 MiB "
                              "the client takes ("));
  EXPECT_LT(grew_mib, 100u) << "for a 160 MiB answer";
}

TEST_F(RunTest, NodeThatExitsAtOnceEndsTheSetupAtOnce) {
  args_.server_bin = "/bin/false";
  RunTimings timings = fast_timings();
  timings.connect_limit = milliseconds(60000);
  auto start = std::chrono::steady_clock::now();
  int status = run_with("normal", timings);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status, 2);
  EXPECT_LT(took, timings.connect_limit) << "waited for the port of a node that had gone";
  EXPECT_THAT(err_, HasSubstr("kestrova: node exited with status 1 before it served\n--- node log tail ---\n"));
  EXPECT_THAT(err_, ::testing::Not(HasSubstr("could not connect")));
}

// A node that refuses a flag says so first and then prints a long usage:
// the set-up failure shows both ends of its log.
TEST_F(RunTest, ANodesOwnErrorBeforeALongUsageIsShown) {
  const fs::path node = dir_ / "node";
  std::ofstream(node) << "#!/bin/sh\n"
                         "echo 'unknown flag --search-delay' >&2\n"
                         "i=1; while [ $i -le 60 ]; do echo \"usage line $i\" >&2; i=$((i + 1)); done\n"
                         "exit 2\n";
  fs::permissions(node, fs::perms::owner_all);
  args_.server_bin = node;
  EXPECT_EQ(run_with("normal"), 2);
  EXPECT_THAT(err_, HasSubstr("kestrova: node exited with status 2 before it served\n"
                              "--- node log head ---\n"
                              "unknown flag --search-delay\nusage line 1\n"));
  EXPECT_THAT(err_, HasSubstr("usage line 9\n--- node log tail ---\nusage line 21\n"));
  EXPECT_THAT(err_, HasSubstr("usage line 60\n"));
}

TEST_F(RunTest, NodeThatDiesAfterTheRelaunchIsNamed) {
  RunTimings timings = fast_timings();
  timings.connect_limit = milliseconds(60000);
  timings.serving_limit = milliseconds(120000);
  auto start = std::chrono::steady_clock::now();
  int status = run_with("exit-on-relaunch", timings);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status, 1);
  EXPECT_LT(took, timings.connect_limit) << "waited for a node that had gone";
  EXPECT_THAT(err_, HasSubstr("kestrova: [restart] node exited with status 3 after the relaunch\n--- node log tail ---\n"));
  EXPECT_THAT(err_, HasSubstr("refusing the relaunch"));
  EXPECT_THAT(err_, ::testing::Not(HasSubstr("did not return to serving")));
  EXPECT_THAT(json(), HasSubstr("\"restart\": {"));
  expect_no_node_left();
}

TEST_F(RunTest, NothingToIngestIsNothingToWaitFor) {
  args_.n = 0;
  args_.enrich_stall_s = 100;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_with("normal"), 0) << err_;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(args_.enrich_stall_s));
  EXPECT_THAT(json(), HasSubstr("\"failed\": false,\n      \"episodic_committed\": 0,\n      \"target\": 0,"));
  EXPECT_THAT(err_, ::testing::Not(HasSubstr("nothing committed")));
}

TEST_F(RunTest, ScratchDirectoryIsRemovedUnlessKept) {
  fs::path tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  args_.data_dir.reset();
  args_.n = 5;
  args_.queries = 2;
  args_.log = dir_ / "outside.log";
  EXPECT_EQ(run_with("normal"), 0) << err_;
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_THAT(read(dir_ / "outside.log"), HasSubstr("fake node"));

  args_.keep_data = true;
  EXPECT_EQ(run_with("normal"), 0) << err_;
  ASSERT_FALSE(fs::is_empty(tmp));
  fs::path kept = fs::directory_iterator(tmp)->path();
  EXPECT_TRUE(kept.filename().string().starts_with("kestrova-"));
  EXPECT_THAT(err_, HasSubstr("(data " + kept.string() + ", budget 2048 MiB)"));
  EXPECT_TRUE(fs::exists(kept / "fake-node.record"));
  ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace kestrova
