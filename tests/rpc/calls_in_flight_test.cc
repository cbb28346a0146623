// Calls sent without waiting, against the in-process fake node: what goes
// on the wire, how each call ends, and the waits for calls out.
#include "rpc/calls_in_flight.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_node.h"
#include "support/eventually.h"
#include "support/must_connect.h"
#include "vantorel.pb.h"
#include "vantorel_codes.h"

namespace kestrova::testing {
namespace {

namespace v1 = vantorel::v1;
namespace codes = vantorel::codes;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The ends handed over, in the order they came.
struct Ends {
  std::mutex mutex;
  std::vector<kestrova::Answer> answers;

  CallsInFlight::Done done() {
    return [this](const kestrova::Answer& answer) {
      std::lock_guard lock(mutex);
      answers.push_back(answer);
    };
  }
  std::vector<kestrova::Answer> taken() {
    std::lock_guard lock(mutex);
    return answers;
  }
};

// Holds the calls of the methods it answers in their handlers until
// `release`, and at the latest until it goes: declared after the node, so
// that the node can stop.
class Gate {
 public:
  ~Gate() { release(); }
  FakeNode::Handler handler(Answer answer) {
    return [state = state_, answer](const std::string&) {
      std::unique_lock lock(state->mutex);
      state->opened.wait(lock, [&] { return state->open; });
      return answer;
    };
  }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->open = true;
    state_->opened.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST(CallsInFlight, SendsTheSearchesAndTheEpisodeAsAsked) {
  FakeNode node;
  node.script("Search", {reply(v1::SearchResponse())});
  node.script("AddEpisode", {reply(v1::AddEpisodeResponse())});
  Ends ends;
  {
    CallsInFlight calls(must_connect(node.address()));
    calls.search("kestrova-g1", "affiliated entity", 10, true, ends.done());
    calls.search("kestrova-g2", "vector index", 5, false, ends.done());
    calls.add_episode("kestrova-g3", "kestrova-g3:17:s2", "Entity_A met Entity_B.", ends.done());
    ASSERT_TRUE(calls.wait_idle(Clock::now() + kPatience));
    EXPECT_EQ(calls.out(), 0u);
  }
  const auto searches = node.requests<v1::SearchRequest>("Search");
  ASSERT_EQ(searches.size(), 2u);
  // Calls out at once may arrive in any order.
  const v1::SearchRequest& edges = searches[0].group_ids(0) == "kestrova-g1" ? searches[0] : searches[1];
  const v1::SearchRequest& nodes = searches[0].group_ids(0) == "kestrova-g1" ? searches[1] : searches[0];
  struct Expected {
    const v1::SearchRequest& request;
    std::string group, query, index;
    uint32_t limit, target;
  };
  for (const Expected& e : {Expected{edges, "kestrova-g1", "affiliated entity", "edge_name_and_fact", 10, codes::kTargetEdges},
                            Expected{nodes, "kestrova-g2", "vector index", "node_name_and_summary", 5, codes::kTargetNodes}}) {
    ASSERT_EQ(e.request.group_ids_size(), 1) << e.group;
    EXPECT_EQ(e.request.group_ids(0), e.group);
    EXPECT_EQ(e.request.query(), e.query);
    EXPECT_EQ(e.request.limit(), e.limit);
    const v1::SearchRecipe& recipe = e.request.recipe();
    ASSERT_EQ(recipe.retrievers_size(), 2) << e.group;
    EXPECT_EQ(recipe.retrievers(0).kind(), codes::kFullTextRetriever);
    EXPECT_EQ(recipe.retrievers(0).index(), e.index);
    EXPECT_EQ(recipe.retrievers(1).kind(), codes::kVectorRetriever);
    EXPECT_EQ(recipe.retrievers(1).target(), e.target);
    EXPECT_EQ(recipe.reranker().kind(), codes::kRankFusion);
  }
  const auto episodes = node.requests<v1::AddEpisodeRequest>("AddEpisode");
  ASSERT_EQ(episodes.size(), 1u);
  EXPECT_EQ(episodes[0].group_id(), "kestrova-g3");
  EXPECT_EQ(episodes[0].session_id(), "kestrova-g3:17:s2");
  EXPECT_EQ(episodes[0].content(), "Entity_A met Entity_B.");
  EXPECT_EQ(episodes[0].source(), "kestrova");
  // Each call's end is handed over once: all succeeded.
  const auto answers = ends.taken();
  ASSERT_EQ(answers.size(), 3u);
  for (const kestrova::Answer& answer : answers) EXPECT_EQ(answer.error, "");
}

TEST(CallsInFlight, ACallThatFailsHandsOverTheNodesAnswer) {
  FakeNode node;
  node.script("AddEpisode", {fail(grpc::StatusCode::INVALID_ARGUMENT, "episode rejected")});
  Ends ends;
  CallsInFlight calls(must_connect(node.address()));
  const auto sent = Clock::now();
  calls.add_episode("g", "g:1:s0", "text", ends.done());
  ASSERT_TRUE(calls.wait_idle(Clock::now() + kPatience));
  const auto answers = ends.taken();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].error, "InvalidArgument: episode rejected");
  EXPECT_GE(answers[0].at, sent);
}

// Calls the node holds are out until it answers; a wait for fewer ends at
// its time while they are, and as soon as they are not.
TEST(CallsInFlight, CallsHeldByTheNodeAreOutUntilAnswered) {
  FakeNode node;
  Gate gate;
  node.on("Search", gate.handler(reply(v1::SearchResponse())));
  Ends ends;
  CallsInFlight calls(must_connect(node.address()));
  calls.search("g", "q", 10, true, ends.done());
  calls.search("g", "q", 10, false, ends.done());
  ASSERT_TRUE(eventually([&] { return node.received().size() == 2; }));
  EXPECT_EQ(calls.out(), 2u);
  EXPECT_FALSE(calls.wait_below(2, Clock::now()));
  EXPECT_TRUE(calls.wait_below(3, Clock::now()));
  EXPECT_TRUE(ends.taken().empty());
  gate.release();
  ASSERT_TRUE(calls.wait_idle(Clock::now() + kPatience));
  EXPECT_EQ(calls.out(), 0u);
  EXPECT_EQ(ends.taken().size(), 2u);
}

// What is still out when the caller stops, or when the owner goes, is
// cancelled and its end handed over before either returns; a call the node
// never answers fails at the channel's call limit.
TEST(CallsInFlight, CallsStillOutAreCancelledOrFailAtTheirLimit) {
  FakeNode node;
  Gate gate;
  node.on("Search", gate.handler(reply(v1::SearchResponse())));
  node.on("AddEpisode", gate.handler(reply(v1::AddEpisodeResponse())));
  Channel channel = must_connect(node.address());
  {
    Ends ends;
    CallsInFlight calls(channel);
    calls.search("g", "q", 10, true, ends.done());
    calls.add_episode("g", "g:1:s0", "text", ends.done());
    ASSERT_TRUE(eventually([&] { return node.received().size() == 2; }));
    calls.cancel_all();
    EXPECT_EQ(calls.out(), 0u);
    const auto answers = ends.taken();
    ASSERT_EQ(answers.size(), 2u);
    for (const kestrova::Answer& answer : answers) EXPECT_EQ(answer.error.rfind("Cancelled: ", 0), 0u) << answer.error;
  }
  {
    Ends ends;
    {
      CallsInFlight calls(channel);
      calls.search("g", "q", 10, true, ends.done());
      ASSERT_TRUE(eventually([&] { return node.received().size() == 3; }));
    }
    ASSERT_EQ(ends.taken().size(), 1u) << "the owner went before the call's end was handed over";
    EXPECT_EQ(ends.taken()[0].error.rfind("Cancelled: ", 0), 0u) << ends.taken()[0].error;
  }
  {
    Ends ends;
    channel.call_limit = milliseconds(100);
    CallsInFlight calls(channel);
    calls.search("g", "q", 10, true, ends.done());
    ASSERT_TRUE(calls.wait_idle(Clock::now() + kPatience));
    ASSERT_EQ(ends.taken().size(), 1u);
    EXPECT_EQ(ends.taken()[0].error, "DeadlineExceeded: Deadline Exceeded");
  }
}

}  // namespace
}  // namespace kestrova::testing
