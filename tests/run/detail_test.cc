// The detail document read back as JSON.
#include "run/detail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run/results_file.h"

namespace kestrova {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// The constructor fills two phases and a run record. A test changes those members first and then
// calls document(), which renders whatever they hold at that moment, so a change made after the
// call does not reach the JSON already returned.
class DetailTest : public ::testing::Test {
 protected:
  DetailTest() {
    Phase ingest{.name = "ingest", .extras = {{"episodes", 3}}, .peak_rss_mb = 80.5, .end_rss_mb = 70.25,
                 .duration_s = 1.5};
    // This has one digit more than the document keeps, so PhaseFiguresAndCalls can see the
    // rounding: 1.2345 is written as 1.235.
    ingest.detail.node_cpu_s = 1.2345;
    ingest.detail.hwm_mb = 150.0;
    CallStats adds;
    // Three latencies around one millisecond give a median of 1.0 ms and a maximum of 1.1 ms once
    // microseconds are turned into milliseconds.
    for (int us : {900, 1000, 1100}) adds.latency.record(std::chrono::microseconds(us));
    // The count is a field apart from the latencies, so it has to be kept in step by hand with the
    // three values recorded above.
    adds.calls = 3;
    adds.retries = 1;
    ingest.detail.calls = {{"add_episode", adds}};
    // Phase times are points on the steady clock, and the document gives them as seconds since
    // start_: 200 ms becomes 0.2 and 1700 ms becomes 1.7, which agrees with the duration of 1.5 s.
    ingest.detail.started = start_ + milliseconds(200);
    ingest.detail.ended = start_ + milliseconds(1700);
    // This is the failed phase: it has no CPU figure and no peak mark, and gives a reason for each
    // under the figure's own JSON key.
    Phase restart{.name = "restart", .extras = {{"time_to_serving_ms", -1}}, .failed = true};
    restart.detail.missing = {{"node_cpu_s", "the node was not relaunched"},
                              {"hwm_mb", "cannot reset the peak mark: /proc/7/clear_refs: Permission denied"}};
    phases_ = {ingest, restart};
    record_.version = "v1-3-gabc";
    // One option of each kind: a number, one without a value, a flag and a text. The monostate is
    // what becomes null in the JSON.
    record_.options = {{"n", uint64_t{3}}, {"data-dir", std::monostate{}}, {"keep-data", false}, {"out", "r.json"}};
    record_.node = NodeBinary{.path = "/opt/node", .size_bytes = 42, .sha256 = std::string(64, 'a')};
    record_.host = {.kernel = "Linux 6.1", .cpu_model = "Some CPU", .cores = 2, .memory_mb = 4096,
                    .load_average = {1.5, 1.0, 0.5}};
  }

  // Keeps the results text in results_ as well as passing it on, so a test can compare the detail
  // document with the exact text it was built from.
  json document() {
    results_ = build_json(phases_, 1 << 30);
    return json::parse(build_detail(results_, phases_, timeline_, start_, record_));
  }

  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::vector<Phase> phases_;
  // Empty unless a test fills it before calling document().
  std::vector<RssReading> timeline_;
  RunRecord record_;
  std::string results_;
};

TEST_F(DetailTest, HoldsTheResultsFileWhole) {
  // This call has to come first, because it is what fills results_ for the parse that follows.
  json doc = document();
  json results = json::parse(results_);
  // The loop runs over the results' keys, so the detail document may hold more, such as "detail",
  // but may not lose or alter one. As doc is not const, looking up an absent key yields null and
  // fails the comparison instead of being undefined.
  for (const auto& [key, value] : results.items()) EXPECT_EQ(doc[key], value) << key;
}

TEST_F(DetailTest, PhaseFiguresAndCalls) {
  // Copied by value on purpose: document() returns a temporary, and a reference into it would
  // dangle after this statement.
  const json ingest = document()["detail"]["phases"]["ingest"];
  EXPECT_EQ(ingest["start_s"], 0.2);
  EXPECT_EQ(ingest["end_s"], 1.7);
  EXPECT_EQ(ingest["node_cpu_s"], 1.235);  // to the millisecond
  EXPECT_EQ(ingest["hwm_mb"], 150.0);
  // A phase with nothing missing has no "missing" member at all, not an empty one.
  EXPECT_FALSE(ingest.contains("missing"));
  const json adds = ingest["calls"]["add_episode"];
  EXPECT_EQ(adds["count"], 3);
  EXPECT_EQ(adds["failures"], 0);
  EXPECT_EQ(adds["retries"], 1);
  // The percentile is given a tolerance of 0.01 ms, while the maximum below has to match exactly.
  EXPECT_NEAR(adds["p50_ms"].get<double>(), 1.0, 0.01);
  EXPECT_EQ(adds["max_ms"], 1.1);
  for (const char* key : {"p90_ms", "p99_ms", "p999_ms"}) EXPECT_TRUE(adds.contains(key)) << key;
}

// No call timed, as with --queries 0: the count says 0 and no percentile of
// the empty set is written.
TEST_F(DetailTest, NoPercentileOfNoCalls) {
  phases_[0].detail.calls = {{"search", CallStats{}}};
  const json searches = document()["detail"]["phases"]["ingest"]["calls"]["search"];
  EXPECT_EQ(searches["count"], 0);
  EXPECT_EQ(searches["attempts_timed"], 0);
  // Matching on the suffix covers the maximum as well as the percentiles, and also a timing key
  // added later under another name.
  for (const auto& [key, value] : searches.items()) EXPECT_FALSE(key.ends_with("_ms")) << key << " = " << value;
}

// A figure that could not be measured is absent, never a made-up 0.
TEST_F(DetailTest, MissingFiguresSayWhy) {
  const json restart = document()["detail"]["phases"]["restart"];
  EXPECT_FALSE(restart.contains("node_cpu_s"));
  EXPECT_FALSE(restart.contains("hwm_mb"));
  EXPECT_EQ(restart["missing"]["hwm_mb"], "cannot reset the peak mark: /proc/7/clear_refs: Permission denied");
  EXPECT_EQ(restart["missing"]["node_cpu_s"], "the node was not relaunched");
}

TEST_F(DetailTest, TimelineAndRunRecord) {
  // Readings pair a time with KiB. The first, 500 ms after start_ with 1000 KiB, is written as
  // [0.5, 1000].
  timeline_ = {{start_ + milliseconds(500), 1000}, {start_ + milliseconds(1000), 2000}};
  const json detail = document()["detail"];
  EXPECT_EQ(detail["rss_timeline"], json::parse("[[0.5, 1000], [1.0, 2000]]"));
  const json run = detail["run"];
  EXPECT_EQ(run["kestrova_version"], "v1-3-gabc");
  EXPECT_EQ(run["options"], json::parse(R"({"n": 3, "data-dir": null, "keep-data": false, "out": "r.json"})"));
  EXPECT_EQ(run["node"]["sha256"], std::string(64, 'a'));
  EXPECT_EQ(run["node"]["size_bytes"], 42);
  EXPECT_EQ(run["host"]["cores"], 2);
  EXPECT_EQ(run["host"]["load_average"], json::parse("[1.5, 1.0, 0.5]"));
  // Only the presence of the two times is checked, since their values depend on when the test
  // runs.
  EXPECT_TRUE(run.contains("started_at"));
  EXPECT_TRUE(run.contains("ended_at"));
}

// Counted under valgrind: the phase's instructions, its largest self costs
// (no more than the listed number), and how valgrind ran in the record.
TEST_F(DetailTest, InstructionCountsAndValgrind) {
  Profile profile{.instructions = 1000, .functions = {}};
  // Costs fall from 60 for f0 to 1 for f59, so the list arrives with the largest first and the cut
  // at the end drops the cheapest.
  for (int i = 0; i < 60; ++i) profile.functions.push_back({"f" + std::to_string(i), static_cast<uint64_t>(60 - i)});
  phases_[0].detail.instructions = profile;
  phases_[1].detail.missing.emplace_back("node_instructions", "the node was not running at the phase's end");
  record_.valgrind = ValgrindRecord{.version = "valgrind-3.19.0", .tool = "callgrind",
                                    .options = {"--tool=callgrind", "--fair-sched=yes"},
                                    .limit_scale = 20, .profiles = "/runs/d.callgrind"};
  const json detail = document()["detail"];
  const json& ingest = detail["phases"]["ingest"];
  EXPECT_EQ(ingest["node_instructions"], 1000);
  // Sixty functions go in and fifty come out. The last one kept is f49, with a cost of 60 - 49 =
  // 11. This is an ASSERT because the lines below index into the array.
  ASSERT_EQ(ingest["functions"].size(), 50u);
  EXPECT_EQ(ingest["functions"][0], json::parse(R"(["f0", 60])"));
  EXPECT_EQ(ingest["functions"][49], json::parse(R"(["f49", 11])"));
  const json& restart = detail["phases"]["restart"];
  EXPECT_FALSE(restart.contains("node_instructions"));
  EXPECT_FALSE(restart.contains("functions"));
  EXPECT_EQ(restart["missing"]["node_instructions"], "the node was not running at the phase's end");
  EXPECT_EQ(detail["run"]["valgrind"], json::parse(R"({"version": "valgrind-3.19.0", "tool": "callgrind",
      "options": ["--tool=callgrind", "--fair-sched=yes"], "limit_scale": 20, "profiles": "/runs/d.callgrind"})"));
}

// Under massif: the phase's heap peak and its sites in the agreed shape,
// and why a phase has none.
TEST_F(DetailTest, HeapPeaksCountsAndSites) {
  // The phase carries two separate lists: the sites holding memory at the peak, and under counts
  // the sites by allocations made. The second frame style, an address with a library, stands for
  // code without a function name.
  phases_[0].detail.heap = HeapPeak{
      .bytes = 5412345,
      .sites = {{.bytes = 1048576,
                 .allocations = 200,
                 .frames = {{"refnode::retain_kb(unsigned long)", "knobs.cc:88"}, {"main", "main.cc:3"}}},
                {.bytes = 4096, .allocations = 1, .frames = {{"0x4A5B6C", "in /usr/lib/libx.so"}}}},
      .counts = AllocationCounts{.allocations = 422831,
                                 .allocated_bytes = 158445919,
                                 .temporary = 38036,
                                 .sites = {{.bytes = 0, .allocations = 200, .frames = {{"refnode::churn(unsigned long)",
                                                                                        "knobs.cc:49"}}}}}};
  phases_[1].detail.missing.emplace_back("heap_peak_bytes", "the node was not running at the phase's end");
  record_.heaptrack = HeaptrackRecord{
      .version = "heaptrack 1.4.0",
      .traces = "/runs/d.heaptrack",
      .lives = {{.heap_peak_bytes = 3150815, .leaked_bytes = 153221, .allocations = 422882}}};
  // The whole document is kept in a named variable because phases below is a reference into it.
  const json whole = document();
  const json& phases = whole["detail"]["phases"];
  EXPECT_EQ(phases["ingest"]["heap_peak_bytes"], 5412345);
  EXPECT_EQ(phases["ingest"]["heap_allocations"], 422831);
  EXPECT_EQ(phases["ingest"]["heap_allocated_bytes"], 158445919);
  EXPECT_EQ(phases["ingest"]["heap_temporary_allocations"], 38036);
  // Each frame turns from a struct into a two-element array of function and place, in the order
  // the frames were given.
  EXPECT_EQ(phases["ingest"]["heap_sites"], json::parse(R"js([
      {"bytes": 1048576, "allocations": 200,
       "frames": [["refnode::retain_kb(unsigned long)", "knobs.cc:88"], ["main", "main.cc:3"]]},
      {"bytes": 4096, "allocations": 1, "frames": [["0x4A5B6C", "in /usr/lib/libx.so"]]}])js"));
  // A site that held nothing at the peak is still listed here, with its 0 bytes written out.
  EXPECT_EQ(phases["ingest"]["heap_allocation_sites"], json::parse(R"js([
      {"bytes": 0, "allocations": 200, "frames": [["refnode::churn(unsigned long)", "knobs.cc:49"]]}])js"));
  EXPECT_FALSE(phases["restart"].contains("heap_peak_bytes"));
  EXPECT_FALSE(phases["restart"].contains("heap_sites"));
  EXPECT_FALSE(phases["restart"].contains("heap_allocations"));
  EXPECT_EQ(phases["restart"]["missing"]["heap_peak_bytes"], "the node was not running at the phase's end");
  // The field named allocations in a life is written as heap_allocations, matching the key used
  // for a phase.
  EXPECT_EQ(whole["detail"]["run"]["heaptrack"], json::parse(R"js({"version": "heaptrack 1.4.0",
      "traces": "/runs/d.heaptrack",
      "lives": [{"heap_peak_bytes": 3150815, "leaked_bytes": 153221, "heap_allocations": 422882}]})js"));
}

// Without --instructions the document is as it was.
TEST_F(DetailTest, NoCountsWithoutValgrind) {
  const json detail = document()["detail"];
  EXPECT_FALSE(detail["phases"]["ingest"].contains("node_instructions"));
  EXPECT_FALSE(detail["phases"]["ingest"].contains("functions"));
  EXPECT_FALSE(detail["run"].contains("valgrind"));
}

TEST_F(DetailTest, AnUnreadableNodeBinaryIsSaid) {
  // The node is either a description or an error text. With an error, the object holds that text
  // alone, without a path, size or digest beside it.
  record_.node = std::unexpected("/opt/node: Permission denied");
  EXPECT_EQ(document()["detail"]["run"]["node"], json::parse(R"({"error": "/opt/node: Permission denied"})"));
}

TEST(Timeline, ThinningKeepsEveryPeak) {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<RssReading> readings;
  // A flat series with a single spike at reading 777, which thinning by taking readings at regular
  // steps could easily skip.
  for (int i = 0; i < 1000; ++i) readings.push_back({t0 + milliseconds(500 * i), i == 777 ? 99999u : 100u});
  const auto thin = thinned(readings, 300);
  EXPECT_LE(thin.size(), 300u);
  // The lower bound stops thinning from discarding far more than the limit asks: at least half of
  // the 300 allowed must remain.
  EXPECT_GE(thin.size(), 150u);
  EXPECT_TRUE(std::any_of(thin.begin(), thin.end(), [](const RssReading& r) { return r.kib == 99999; }));
  // A series exactly as long as the limit comes back at full length.
  EXPECT_EQ(thinned(readings, 1000).size(), 1000u);
}

// A day-long run samples 172,800 times; its document still stays well
// under a megabyte.
TEST_F(DetailTest, ALongRunsDocumentStaysSmall) {
  // Half a second apart, 172,800 readings span 86,400 s. The remainder makes neighbouring values
  // differ, so the series is not one flat line.
  for (int i = 0; i < 172800; ++i) timeline_.push_back({start_ + milliseconds(500 * i), 4000000u + i % 997});
  // Calls build_detail directly because the size of the text itself is measured, which document()
  // would have parsed away.
  const std::string text = build_detail(build_json(phases_, 1 << 30), phases_, timeline_, start_, record_);
  EXPECT_LT(text.size(), 1u << 20);
  EXPECT_LE(json::parse(text)["detail"]["rss_timeline"].size(), kMaxTimelineReadings);
}

TEST(RunRecord, Sha256OfAKnownText) {
  // A writable array, since mkstemp replaces the X characters in place with the name it chose.
  char name[] = "/tmp/kestrova-sha-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  ::close(fd);
  EXPECT_EQ(file_sha256(name), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ::unlink(name);
  // With the file gone there is no digest at all, rather than the digest of empty content.
  EXPECT_FALSE(file_sha256(name));
}

}  // namespace
}  // namespace kestrova
