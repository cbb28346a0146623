/*
 * Runs configure_llm and the two readiness waits against an in-process fake node, then checks the
 * requests the node recorded. Setup goes in a fixed order: register the provider, then read the
 * config version before each role assignment and once more before setting the embedder, so that
 * every write carries the version just read. Answers scripted for a method are handed out in
 * order, and the last one repeats when the client asks again; a method without a script gets an
 * empty success. Scripts are set before the client call that uses them.
 */
#include "rpc/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_node.h"
#include "support/must_connect.h"
#include "vantorel.pb.h"

namespace kestrova::testing {
namespace {

namespace v1 = vantorel::v1;
using std::chrono::milliseconds;
using ::testing::ElementsAre;

// The window leaves room for the two refusals in RegistrationRetriedUntilAccepted, yet keeps
// RegistrationNeverAccepted, which waits all of it out, to about 300 ms.
const ConfigureTimings kFast{.registration_window = milliseconds(300), .registration_pause = milliseconds(10)};

v1::LlmConfig version(uint64_t v) {
  v1::LlmConfig config;
  config.set_version(v);
  return config;
}

TEST(Configure, FullSequenceWithVersions) {
  FakeNode node;
  // Eight different versions, one for each of the seven roles and one for the embedder. A client
  // that read the version once and reused it would send 1 each time and fail the checks below.
  node.script("GetLlmConfig", {reply(version(1)), reply(version(2)), reply(version(3)), reply(version(4)),
                               reply(version(5)), reply(version(6)), reply(version(7)), reply(version(8))});
  Channel channel = must_connect(node.address());
  ASSERT_TRUE(configure_llm(channel, "http://127.0.0.1:9/v1", kFast));

  // One registration, seven pairs of read and assign, then the read and write for the embedder: 1
  // + 14 + 2 = 17 calls, compared in order.
  std::vector<std::string> expected = {"UpsertProvider"};
  for (int i = 0; i < 7; ++i) expected.insert(expected.end(), {"GetLlmConfig", "AssignRole"});
  expected.insert(expected.end(), {"GetLlmConfig", "SetEmbedder"});
  EXPECT_EQ(node.methods(), expected);

  // at(0) throws when no such request arrived, which fails the test instead of reading past the
  // end of the vector.
  auto upsert = node.requests<v1::UpsertProviderRequest>("UpsertProvider").at(0);
  EXPECT_EQ(upsert.provider().id(), "kestrova-stub");
  EXPECT_EQ(upsert.provider().kind(), 1);
  EXPECT_EQ(upsert.provider().base_url(), "http://127.0.0.1:9/v1");
  ASSERT_EQ(upsert.provider().catalog_size(), 1);
  EXPECT_EQ(upsert.provider().catalog(0).id(), "kestrova-model");
  EXPECT_TRUE(upsert.provider().catalog(0).allowed());
  EXPECT_EQ(upsert.provider().api_key_env_ref(), "");

  std::vector<std::string> roles;
  auto assigns = node.requests<v1::AssignRoleRequest>("AssignRole");
  for (size_t i = 0; i < assigns.size(); ++i) {
    roles.push_back(assigns[i].role());
    // The index starts at 0 and the scripted versions at 1: the first role must carry 1 and the
    // seventh 7, which leaves 8 for the embedder.
    EXPECT_EQ(assigns[i].expected_version(), i + 1);
    EXPECT_EQ(assigns[i].provider_id(), "kestrova-stub");
    EXPECT_EQ(assigns[i].model_id(), "kestrova-model");
  }
  EXPECT_THAT(roles, ElementsAre("extractor", "reflexion", "resolver", "temporal", "invalidator", "summarizer",
                                 "dreamer"));
  auto set = node.requests<v1::SetEmbedderRequest>("SetEmbedder").at(0);
  EXPECT_EQ(set.expected_version(), 8u);
  EXPECT_EQ(set.embedder().kind(), 2);
  EXPECT_EQ(set.embedder().model_id(), "thenlper/gte-small");
  EXPECT_EQ(set.embedder().revision(), "17e1f347d17fe144873b1201da91788898c639cd");
  EXPECT_EQ(set.embedder().dim(), 384u);
  EXPECT_TRUE(set.embedder().auto_download());
}

TEST(Configure, RegistrationRetriedUntilAccepted) {
  FakeNode node;
  // Two different status codes are refused before the third answer accepts, so registration must
  // go on after either of them.
  node.script("UpsertProvider", {fail(grpc::StatusCode::UNAVAILABLE, "meta group not ready"),
                                 fail(grpc::StatusCode::INTERNAL, "still starting"), reply(v1::LlmConfigAck())});
  Channel channel = must_connect(node.address());
  ASSERT_TRUE(configure_llm(channel, "u", kFast));
  EXPECT_EQ(node.requests<v1::UpsertProviderRequest>("UpsertProvider").size(), 3u);
  // Seven, not a multiple of it: the roles are assigned once, after registration succeeded, and
  // not once per attempt.
  EXPECT_EQ(node.requests<v1::AssignRoleRequest>("AssignRole").size(), 7u);
}

TEST(Configure, RegistrationNeverAccepted) {
  FakeNode node;
  // The single failure repeats for each attempt, so only the end of the registration window can
  // stop the retries.
  node.script("UpsertProvider", {fail(grpc::StatusCode::UNAVAILABLE, "meta group not ready")});
  Channel channel = must_connect(node.address());
  auto start = std::chrono::steady_clock::now();
  auto result = configure_llm(channel, "u", kFast);
  // Only a lower bound is checked, so a slow machine cannot break the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, kFast.registration_window);
  ASSERT_FALSE(result);
  // The compared text stops at the opening brace of the metadata, whose entries are not pinned
  // here.
  EXPECT_TRUE(result.error().starts_with("UpsertProvider failed (meta group up?): status: Unavailable, message: "
                                         "\"meta group not ready\", details: [], metadata: {"))
      << result.error();
  EXPECT_TRUE(node.requests<v1::AssignRoleRequest>("AssignRole").empty());
}

TEST(Configure, RejectedRoleStopsTheSequence) {
  FakeNode node;
  // The handler gets the request as raw bytes and has to parse it to refuse one role by name. The
  // three roles before it are accepted.
  node.on("AssignRole", [](const std::string& raw) {
    v1::AssignRoleRequest request;
    request.ParseFromString(raw);
    // The quotes inside the message are there to show that the error text escapes them.
    if (request.role() == "temporal") return fail(grpc::StatusCode::PERMISSION_DENIED, "no \"temporal\"");
    return reply(v1::LlmConfigAck());
  });
  Channel channel = must_connect(node.address());
  auto result = configure_llm(channel, "u", kFast);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(
      "AssignRole(temporal) failed: status: PermissionDenied, message: \"no \\\"temporal\\\"\", details: []"))
      << result.error();
  std::vector<std::string> roles;
  for (const auto& r : node.requests<v1::AssignRoleRequest>("AssignRole")) roles.push_back(r.role());
  // The node records a request before its refusal counts, so the refused role is the last in the
  // list and the three after it are missing.
  EXPECT_THAT(roles, ElementsAre("extractor", "reflexion", "resolver", "temporal"));
  EXPECT_TRUE(node.requests<v1::SetEmbedderRequest>("SetEmbedder").empty());
}

TEST(Configure, FailedVersionReadSendsZero) {
  FakeNode node;
  // The one failure repeats for all the version reads. They do not stop the sequence: each write
  // goes out with version 0, and it is the refused SetEmbedder that ends it.
  node.script("GetLlmConfig", {fail(grpc::StatusCode::INTERNAL, "x")});
  node.script("SetEmbedder", {fail(grpc::StatusCode::FAILED_PRECONDITION, "version")});
  Channel channel = must_connect(node.address());
  auto result = configure_llm(channel, "u", kFast);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("SetEmbedder(local) failed: status: FailedPrecondition")) << result.error();
  for (const Received& r : node.received()) {
    if (r.method == "AssignRole") {
      v1::AssignRoleRequest a;
      a.ParseFromString(r.raw);
      EXPECT_EQ(a.expected_version(), 0u);
    }
  }
  // Absent on the wire: SetEmbedder carries field 1 only.
  v1::SetEmbedderRequest set = node.requests<v1::SetEmbedderRequest>("SetEmbedder").at(0);
  // A protobuf tag is the field number times 8 plus the wire type: field 1 holding a message gives
  // 1 * 8 + 2 = 0x0a.
  EXPECT_EQ(set.SerializeAsString()[0], 0x0a);
  // 0x18 is the tag of field 3 as a varint, 3 * 8 + 0. The search covers the nested embedder bytes
  // too, so new embedder values that happen to contain this byte would fail the check.
  EXPECT_EQ(set.SerializeAsString().find('\x18'), std::string::npos);
}

// Neither answer ends its wait, so one call each shows that the limit is tested after the first
// call, not before it.
TEST(ReadinessWaits, ZeroLimitMakesOneCall) {
  FakeNode node;
  node.script("GetPipelineStatus", {reply(v1::PipelineStatusList())});
  node.script("GetEmbedderStatus", {reply(v1::EmbedderStatus())});
  Channel channel = must_connect(node.address());
  wait_pipeline_buildable(channel, milliseconds(0));
  EXPECT_FALSE(wait_embedder_ready(channel, milliseconds(0)));
  EXPECT_THAT(node.methods(), ElementsAre("GetPipelineStatus", "GetEmbedderStatus"));
}

TEST(ReadinessWaits, PollUntilReadyOrLimit) {
  FakeNode node;
  // An empty list and a list with a gated shard both keep the wait going; a shard left at its
  // default, not gated, ends it. That makes three calls.
  v1::PipelineStatusList gated, open;
  gated.add_shards()->set_gated(true);
  open.add_shards();
  node.script("GetPipelineStatus", {reply(v1::PipelineStatusList()), reply(gated), reply(open)});
  v1::EmbedderStatus loading;
  loading.set_state(3);
  // This single answer repeats, so the embedder wait can end only at its limit.
  node.script("GetEmbedderStatus", {reply(loading)});
  Channel channel = must_connect(node.address());

  // The minute only bounds a failing run. The wait ends at the third answer, after two short
  // pauses.
  wait_pipeline_buildable(channel, std::chrono::minutes(1), milliseconds(10));
  EXPECT_EQ(node.requests<v1::GetPipelineStatusRequest>("GetPipelineStatus").size(), 3u);

  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_embedder_ready(channel, milliseconds(200), milliseconds(10)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(200));
  // A 200 ms limit with 10 ms pauses allows about 20 polls; two are enough here, since a loaded
  // machine may manage far fewer.
  EXPECT_GE(node.requests<v1::GetEmbedderStatusRequest>("GetEmbedderStatus").size(), 2u) << "asked again";
}

}  // namespace
}  // namespace kestrova::testing
