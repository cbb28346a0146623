/*
 * Checks the data calls, the rules for retrying and for giving a node up, and connecting, against
 * an in-process fake node or a loopback port with no listener. A typical test scripts the node's
 * answers, makes the calls with a fast retry policy, and checks both the result and the number of
 * requests that arrived, since that number shows whether a call was retried. Giving up is state
 * shared by the copies of a channel: after it, calls fail without reaching the node. Tests that
 * bring it on therefore make that call after the ones that must succeed.
 */
#include "rpc/queries.h"

#include <gtest/gtest.h>

#include "fakes/fake_node.h"
#include "support/must_connect.h"
#include "support/stderr_capture.h"
#include "util/loopback.h"

namespace kestrova::testing {
namespace {

namespace v1 = vantorel::v1;
using std::chrono::milliseconds;

// Spending all 80 attempts takes 79 pauses of at most 2 ms, about 160 ms in total, so tests can
// afford to run out of retries.
const RetryPolicy kFast{.attempts = 80, .first_pause = milliseconds(1), .max_pause = milliseconds(2)};

v1::PValue int_value(int64_t v) {
  v1::PValue p;
  p.set_int_value(v);
  return p;
}
v1::PValue float_value(double v) {
  v1::PValue p;
  p.set_float_value(v);
  return p;
}
v1::PValue string_value(std::string v) {
  v1::PValue p;
  p.set_string_value(std::move(v));
  return p;
}

// Builds a Cypher answer from nested lists. The one column name stays the same however many values
// a row has, so rows with two values or none can be built as well.
v1::CypherResponse rows_of(std::vector<std::vector<v1::PValue>> rows) {
  v1::CypherResponse response;
  response.add_columns("c");
  for (const auto& values : rows) {
    v1::PRow* row = response.add_rows();
    for (const auto& v : values) *row->add_values() = v;
  }
  return response;
}

// The count is the first value of the first row; further values and rows are ignored, so 3, 9 and
// then 7 gives 3. Floats are cut toward zero, 12.9 to 12 and -3.9 to -3. A string, an unset value,
// a row without values and an answer without rows all give 0.
TEST(ReadCount, ValueKinds) {
  struct Case {
    std::vector<std::vector<v1::PValue>> rows;
    int64_t count;
  };
  // The 1e300 case needs a clamp before the conversion: casting a double outside the int64 range
  // is undefined in C++.
  const Case cases[] = {
      {{{int_value(12)}}, 12},
      {{{int_value(-1)}}, -1},
      {{{float_value(12.9)}}, 12},
      {{{float_value(-3.9)}}, -3},
      {{{float_value(1e300)}}, INT64_MAX},
      {{{string_value("5")}}, 0},
      {{{v1::PValue()}}, 0},
      {{{}}, 0},
      {{}, 0},
      {{{int_value(3), int_value(9)}, {int_value(7)}}, 3},
  };
  for (const Case& c : cases) {
    auto response = rows_of(c.rows);
    std::vector<v1::PRow> rows(response.rows().begin(), response.rows().end());
    EXPECT_EQ(read_count(rows), c.count);
  }
}

TEST(Cypher, CountsPerGroupAndNoRowsIsSilent) {
  FakeNode node;
  // Answers go out in call order: the episodic count gets the row with 7, the entity count gets no
  // rows.
  node.script("ExecuteCypher", {reply(rows_of({{int_value(7)}})), reply(rows_of({}))});
  Channel channel = must_connect(node.address());
  StderrCapture err;
  EXPECT_EQ(episodic_count(channel, "kestrova-g1", kFast), 7);
  EXPECT_EQ(entity_count(channel, "kestrova-g1", kFast), 0);
  // An answer without rows is a count of 0, not a failure, so nothing is printed.
  EXPECT_EQ(err.text(), "");
  auto requests = node.requests<v1::CypherRequest>("ExecuteCypher");
  EXPECT_EQ(requests[0].query(), "MATCH (n:Episodic) WHERE n.group_id = $group_id RETURN count(*) AS c");
  EXPECT_EQ(requests[1].query(), "MATCH (n:Entity) WHERE n.group_id = $group_id RETURN count(*) AS c");
}

TEST(Cypher, PermanentFailureIsReportedOnceAndIsAnError) {
  FakeNode node;
  // This status is not retried: one request arrives, and the failure is both returned and printed
  // once on stderr.
  node.script("ExecuteCypher", {fail(grpc::StatusCode::INVALID_ARGUMENT, "unsupported clause")});
  Channel channel = must_connect(node.address());
  StderrCapture err;
  EXPECT_EQ(episodic_count(channel, "g", kFast), std::unexpected("InvalidArgument: unsupported clause"));
  EXPECT_EQ(err.text(), "kestrova: cypher read failed: InvalidArgument: unsupported clause\n");
  EXPECT_EQ(node.received().size(), 1u);
}

TEST(Search, CountsResultsUncappedAndReportsTheFinalFailure) {
  FakeNode node;
  v1::SearchResponse seven, twenty_five;
  for (int i = 0; i < 7; ++i) seven.add_results();
  // More results than the limit of 20 asked for; the count returned is what the node sent, not cut
  // to the limit.
  for (int i = 0; i < 25; ++i) twenty_five.add_results();
  node.script("Search", {reply(seven), reply(twenty_five), fail(grpc::StatusCode::UNAVAILABLE, "busy")});
  Channel channel = must_connect(node.address());
  StderrCapture err;
  EXPECT_EQ(search_edges(channel, "g", "q", 20, kFast), 7u);
  EXPECT_EQ(search_nodes(channel, "g", "q", 20, kFast), 25u);
  // The failing search has to come last: spending all its retries gives the node up, and a later
  // search would not reach it.
  auto failed = search_edges(channel, "g", "q", 20, kFast);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "gave up after retries: Unavailable: busy");
  // The two answered searches plus 80 attempts of the third, for which the last scripted failure
  // repeats.
  EXPECT_EQ(node.received().size(), 2u + 80u);
  // Unlike a failed cypher read, a failed search prints nothing and leaves the report to its
  // caller.
  EXPECT_EQ(err.text(), "");
}

TEST(AddEpisode, LeaderChangeIsRetriedSilently) {
  FakeNode node;
  node.script("AddEpisode", {fail(grpc::StatusCode::FAILED_PRECONDITION, "leader is node 3"),
                             reply(v1::AddEpisodeResponse())});
  Channel channel = must_connect(node.address());
  EXPECT_TRUE(add_episode(channel, "g", "s", "text", kFast));
  EXPECT_EQ(node.received().size(), 2u);
}

// The same status that makes data calls retry gives a plain false here, after one request. The
// second call is true although the answer has no rows: being answered is enough.
TEST(IsServing, OneCallNoRetry) {
  FakeNode node;
  node.script("ExecuteCypher", {fail(grpc::StatusCode::UNAVAILABLE, "loading"), reply(rows_of({}))});
  Channel channel = must_connect(node.address());
  EXPECT_FALSE(is_serving(channel));
  EXPECT_TRUE(is_serving(channel));
  auto requests = node.requests<v1::CypherRequest>("ExecuteCypher");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].query(), "MATCH (n:Episodic) RETURN count(*) AS c");
  EXPECT_FALSE(requests[0].has_params());
}

TEST(DeadNode, CallsFailOnceWithNotReady) {
  // Held in an optional so that the node can be destroyed in mid-test while the channel to it
  // lives on.
  std::optional<FakeNode> node(std::in_place);
  Channel channel = must_connect(node->address());
  // Proves that the connection worked, so the failure below comes from the node's end and not from
  // a channel that was never up.
  ASSERT_TRUE(is_serving(channel));
  node.reset();
  auto result = add_episode(channel, "g", "s", "text", kFast);
  ASSERT_FALSE(result);
  // Only the start of the message and the reason are compared; the transport's wording between
  // them is left open.
  EXPECT_TRUE(result.error().starts_with("Unknown: Service was not ready: ")) << result.error();
  EXPECT_NE(result.error().find("Connection refused"), std::string::npos) << result.error();
  EXPECT_FALSE(is_serving(channel));
}

TEST(SilentNode, OneUnansweredCallSilencesTheChannel) {
  FakeNode node;
  node.script("AddEpisode", {reply(v1::AddEpisodeResponse(), milliseconds(1500))});
  Channel channel = must_connect(node.address());
  channel.call_limit = milliseconds(200);
  // Copied before the failure, so that the checks on the copy show that giving up reaches copies
  // made earlier. The short limit is set first, so the copy has it too.
  Channel copy = channel;
  ASSERT_TRUE(is_serving(channel));

  // An answer would have been a success: the call gave up before it came.
  auto first = add_episode(channel, "g", "s", "text", kFast);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "Unknown: node is not answering (no answer within 200ms)");

  // Every later call, on any copy of the channel, fails without reaching the node.
  EXPECT_FALSE(is_serving(copy));
  auto later = search_nodes(copy, "g", "q", 20, kFast);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), first.error());
  EXPECT_TRUE(is_given_up(channel));
  // The first is_serving and the one unanswered AddEpisode are all the node saw: the call was not
  // retried, and the later ones stayed in the client.
  EXPECT_EQ(node.methods(), (std::vector<std::string>{"ExecuteCypher", "AddEpisode"}));
}

TEST(FailingNode, ACallThatSpentEveryRetryGivesTheNodeUp) {
  FakeNode node;
  // One failure per allowed attempt, so the call uses up its whole policy.
  std::vector<Answer> unavailable(kFast.attempts, fail(grpc::StatusCode::UNAVAILABLE, "raft consensus not ready"));
  node.script("AddEpisode", unavailable);
  Channel channel = must_connect(node.address());
  auto first = add_episode(channel, "g", "s", "text", kFast);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "gave up after retries: Unavailable: raft consensus not ready");
  ASSERT_TRUE(given_up(channel));
  EXPECT_EQ(given_up(channel)->why, GivenUp::Why::kFailing);

  // Later data calls fail at once without reaching the node.
  const size_t calls = node.received().size();
  auto count = episodic_count(channel, "g", kFast);
  ASSERT_FALSE(count);
  // The later error wraps the first one, so the cause stays visible in calls that were never sent.
  EXPECT_EQ(count.error(), "Unknown: node keeps failing (gave up after retries: Unavailable: raft consensus not ready)");
  EXPECT_FALSE(search_edges(channel, "g", "q", 20, kFast));
  EXPECT_EQ(node.received().size(), calls);
}

TEST(Replies, AnAnswerLargerThanTheClientTakesIsAFailedCall) {
  FakeNode node;
  v1::SearchResponse huge;
  for (int i = 0; i < 20; ++i) huge.add_results()->set_uuid(std::string(1 << 20, 'x'));  // 20 MiB
  node.script("Search", {reply(huge)});
  Channel channel = must_connect(node.address());
  auto hits = search_edges(channel, "g", "q", 20, kFast);
  ASSERT_FALSE(hits);
  EXPECT_TRUE(hits.error().starts_with("ResourceExhausted: the node's answer is larger than the 16 MiB the client takes ("))
      << hits.error();
  EXPECT_EQ(node.received().size(), 1u) << "not retried";
}

// What was still arriving of a refused answer must not fill the channel's
// buffers again and cut off the calls after it.
TEST(Replies, ARefusedAnswerLeavesTheNextCallsAlone) {
  FakeNode node;
  v1::SearchResponse huge;
  for (int i = 0; i < 64; ++i) huge.add_results()->set_uuid(std::string(1 << 20, 'x'));  // 64 MiB
  v1::SearchResponse small;
  small.add_results()->set_uuid("r");
  // One answer for each of the six calls, large and small in turn. This also depends on a refused
  // answer not being retried: a retry would take the small answer and succeed, and shift the rest
  // of the script.
  node.script("Search", {reply(huge), reply(small), reply(huge), reply(small), reply(huge), reply(small)});
  Channel channel = must_connect(node.address());
  for (int round = 0; round < 3; ++round) {
    EXPECT_FALSE(search_edges(channel, "g", "q", 20, kFast)) << "round " << round;
    auto next = search_edges(channel, "g", "q", 20, kFast);
    // The streamed error() is evaluated only if the expectation fails. Calling it on a result that
    // holds a value would be undefined.
    EXPECT_TRUE(next) << "round " << round << ": " << next.error();
  }
}

TEST(Replies, AnAnswerJustUnderTheCapArrivesWhole) {
  FakeNode node;
  v1::SearchResponse large;
  // Fifteen strings of 1 MiB plus a few bytes of framing each stay below the 16 MiB cap, close
  // enough to show that large answers are not refused early.
  for (int i = 0; i < 15; ++i) large.add_results()->set_uuid(std::string(1 << 20, 'x'));  // 15 MiB
  node.script("Search", {reply(large)});
  Channel channel = must_connect(node.address());
  auto hits = search_edges(channel, "g", "q", 20, kFast);
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_EQ(*hits, 15u);
}

// A deadline status sent by the node is still an answer, unlike silence past the channel's own
// limit, so it is retried and the node is not given up.
TEST(SilentNode, TheNodesOwnDeadlineExceededIsRetried) {
  FakeNode node;
  node.script("AddEpisode", {fail(grpc::StatusCode::DEADLINE_EXCEEDED, "store busy"), reply(v1::AddEpisodeResponse())});
  Channel channel = must_connect(node.address());
  EXPECT_TRUE(add_episode(channel, "g", "s", "text", kFast));
  EXPECT_FALSE(is_given_up(channel));
  EXPECT_EQ(node.received().size(), 2u);
}

// A port nothing listens on: bound, then released.
int free_port() { return bind_loopback().value().port; }

TEST(Connect, RefusedPortGivesTheTransportReason) {
  int port = free_port();
  // One attempt and no pause: a pause of an hour would hold the test.
  auto channel = connect("127.0.0.1:" + std::to_string(port), milliseconds(0), kCallLimit, std::chrono::hours(1));
  ASSERT_FALSE(channel);
  EXPECT_EQ(channel.error(),
            "could not connect to node at http://127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

TEST(Connect, GiveUpEndsTheWaitAtOnce) {
  int port = free_port();
  // The callback is asked once after each refused attempt, and its third answer ends the wait. The
  // error is still the transport's last reason, not a note about giving up.
  int asked = 0;
  // A timeout of an hour would hold the test: giving up ended the wait.
  auto channel = connect("127.0.0.1:" + std::to_string(port), std::chrono::hours(1), kCallLimit, milliseconds(10),
                         [&] { return ++asked == 3; });
  ASSERT_FALSE(channel);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(channel.error(),
            "could not connect to node at http://127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

TEST(Connect, BadAddressFailsAtOnce) {
  auto channel = connect("not an address", milliseconds(5000));
  ASSERT_FALSE(channel);
  EXPECT_EQ(channel.error(), "invalid address not an address: no port");
}

TEST(Connect, WaitsForALateListener) {
  const int port = free_port();
  // Declared outside the callback so that the node outlives connect and can answer is_serving
  // below.
  std::optional<FakeNode> node;
  int refused = 0;
  // The node starts only after an attempt was refused: connect must wait for it.
  auto channel = connect("127.0.0.1:" + std::to_string(port), std::chrono::minutes(1), kCallLimit, milliseconds(10),
                         [&] {
                           // Starts the node on the first refusal only; a second emplace would
                           // destroy the running node and build another. Returning false keeps
                           // connect trying.
                           if (++refused == 1) node.emplace(port);
                           return false;
                         });
  ASSERT_TRUE(channel) << channel.error();
  EXPECT_GE(refused, 1);
  EXPECT_TRUE(is_serving(*channel));
}

}  // namespace
}  // namespace kestrova::testing
