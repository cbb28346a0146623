// The burst tool against a node whose answers are scripted: a burst in which
// any call failed is a failed burst.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child/process.h"
#include "fakes/fake_node.h"
#include "vantorel.pb.h"

namespace kestrova {
namespace {

using testing::Answer;
using testing::fail;
using testing::reply;
using ::testing::HasSubstr;

TEST(Burst, ExitsOneWithTheCountWhenACallFailed) {
  const Answer ok = reply(vantorel::v1::CypherResponse());
  const Answer refused = fail(grpc::StatusCode::UNAVAILABLE, "raft consensus not ready");
  struct Case {
    std::string what;
    std::vector<Answer> answers;  // in turn, the last one repeating
    int failed;
  };
  const Case cases[] = {
      {"every call answered", {ok}, 0},
      {"one call failed", {ok, refused, ok}, 1},
      {"every call failed", {refused}, 3},
  };
  for (const Case& c : cases) {
    testing::FakeNode node;
    node.script("ExecuteCypher", c.answers);
    const std::string argv[] = {BURST_BIN, node.address(), "3"};
    auto ran = run_command(argv, {.out = Stream::kCapture, .err = Stream::kCapture});
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_TRUE(ran->status.exited) << c.what;
    EXPECT_EQ(ran->status.code, c.failed > 0 ? 1 : 0) << c.what << ": " << ran->output;
    EXPECT_THAT(ran->output, HasSubstr("3 calls, " + std::to_string(c.failed) + " failed\n")) << c.what;
    if (c.failed > 0) {
      EXPECT_THAT(ran->output, HasSubstr("burst: " + std::to_string(c.failed) +
                                         " of 3 calls failed, the first with gRPC status 14: raft consensus not ready\n"))
          << c.what;
    }
  }
}

}  // namespace
}  // namespace kestrova
