// What the client puts on the wire, byte for byte, as the node receives it.
#include <algorithm>

#include <gtest/gtest.h>

#include "fakes/fake_node.h"
#include "rpc/calls_in_flight.h"
#include "rpc/config.h"
#include "rpc/queries.h"
#include "support/must_connect.h"
#include "vantorel.pb.h"

namespace kestrova::testing {
namespace {

namespace v1 = vantorel::v1;

// Gives two hex digits per byte with single spaces between, so that a mismatch can be read field
// by field. The loop variable is unsigned because a negative char would be widened before
// printing: 0xc3 would come out as ffffffc3 and be cut short by the buffer.
std::string hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    // Two digits, the space and the terminating zero.
    char b[4];
    std::snprintf(b, sizeof b, "%02x ", c);
    out += b;
  }
  // Drops the last space; pop_back on an empty string is undefined.
  if (!out.empty()) out.pop_back();
  return out;
}

// The index counts calls of this method alone, from 0, in the order the node recorded them. A
// missing call is reported as a failure, so it cannot pass for a request with no bytes, but the
// test goes on.
std::string raw_of(const FakeNode& node, const std::string& method, size_t index = 0) {
  size_t seen = 0;
  for (const Received& r : node.received()) {
    // The order of the two conditions matters: seen grows only when the method matches.
    if (r.method == method && seen++ == index) return r.raw;
  }
  ADD_FAILURE() << "no " << method << " #" << index;
  return "";
}

TEST(Encoding, FixedRequests) {
  FakeNode node;
  Channel channel = must_connect(node.address());
  wait_pipeline_buildable(channel, std::chrono::milliseconds(0));
  (void)wait_embedder_ready(channel, std::chrono::milliseconds(0));
  // No answer is scripted, so the fake sends an empty config, whose version reads as 0.
  EXPECT_EQ(current_version(channel), 0u);
  // Tag 0x10 is field 2 as a varint (2 * 8 + 0), followed by the value 1.
  EXPECT_EQ(hex(raw_of(node, "GetPipelineStatus")), "10 01");
  EXPECT_EQ(raw_of(node, "GetEmbedderStatus"), "");
  EXPECT_EQ(raw_of(node, "GetLlmConfig"), "");
}

TEST(Encoding, CypherParamsOnlyWithAGroup) {
  FakeNode node;
  Channel channel = must_connect(node.address());
  (void)cypher(channel, "Q", std::nullopt);
  (void)cypher(channel, "Q", "kestrova-g0");
  // Field 1 only: no params, not even an empty Struct.
  EXPECT_EQ(hex(raw_of(node, "ExecuteCypher", 0)), "0a 01 51");
  auto requests = node.requests<v1::CypherRequest>("ExecuteCypher");
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_EQ(requests[1].params().fields_size(), 1);
  EXPECT_EQ(requests[1].params().fields().at("group_id").string_value(), "kestrova-g0");
}

TEST(Encoding, SearchCarriesRecipeAndReranker) {
  FakeNode node;
  Channel channel = must_connect(node.address());
  // The fake answers an empty list: no hits, no failure.
  EXPECT_EQ(search_edges(channel, "g", "q", 20), 0u);
  EXPECT_EQ(search_nodes(channel, "g", "q", 20), 0u);
  // group_ids "g", query "q", recipe{retriever{1,"edge_name_and_fact"}, retriever{2,target 1}, reranker{08 01}},
  // limit 20.
  EXPECT_EQ(hex(raw_of(node, "Search", 0)),
            "0a 01 67 12 01 71 1a 22 0a 16 08 01 12 12 65 64 67 65 5f 6e 61 6d 65 5f 61 6e 64 5f 66 61 63 74 "
            "0a 04 08 02 18 01 12 02 08 01 28 14");
  // Both searches waited for their answers, so the second recorded request is surely the node
  // search.
  auto nodes = node.requests<v1::SearchRequest>("Search")[1];
  ASSERT_EQ(nodes.recipe().retrievers_size(), 2);
  EXPECT_EQ(nodes.recipe().retrievers(0).index(), "node_name_and_summary");
  EXPECT_EQ(nodes.recipe().retrievers(1).kind(), 2);
  EXPECT_EQ(nodes.recipe().retrievers(1).target(), 0u);
  EXPECT_FALSE(nodes.has_time_window());
  EXPECT_FALSE(nodes.recipe().has_organize());
  EXPECT_FALSE(nodes.recipe().reranker().has_center_us());
}

TEST(Encoding, AddEpisodeSendsBytesAndSkipsDefaults) {
  FakeNode node;
  Channel channel = must_connect(node.address());
  ASSERT_TRUE(add_episode(channel, "g", "s", "\xc3\xa9"));
  ASSERT_TRUE(add_episode(channel, "g", "s", ""));
  // Field by field: 0a 01 67 is group "g", 12 01 73 is session "s", 22 02 c3 a9 is the content,
  // and 2a 08 starts the eight letters of "kestrova". The content is one character but two UTF-8
  // bytes, and the length counts bytes.
  EXPECT_EQ(hex(raw_of(node, "AddEpisode", 0)), "0a 01 67 12 01 73 22 02 c3 a9 2a 08 6b 65 73 74 72 6f 76 61");
  // With empty content the whole field goes, tag 22 included, and the source follows the session
  // directly.
  EXPECT_EQ(hex(raw_of(node, "AddEpisode", 1)), "0a 01 67 12 01 73 2a 08 6b 65 73 74 72 6f 76 61");
}

// The load's calls, sent without waiting, put the same requests on the
// wire as the calls that wait for their answers.
TEST(Encoding, TheLoadSendsTheSameRequests) {
  FakeNode node;
  Channel channel = must_connect(node.address());
  // The waiting calls go first, so they take Search 0 and 1 and AddEpisode 0. The calls in flight
  // then take Search 2 and 3 and AddEpisode 1, which is what the indexes below rely on.
  ASSERT_TRUE(search_edges(channel, "g", "q", 20));
  ASSERT_TRUE(search_nodes(channel, "g", "q", 20));
  ASSERT_TRUE(add_episode(channel, "g", "s", "\xc3\xa9"));
  {
    CallsInFlight calls(channel);
    calls.search("g", "q", 20, true, [](const kestrova::Answer&) {});
    calls.search("g", "q", 20, false, [](const kestrova::Answer&) {});
    calls.add_episode("g", "s", "\xc3\xa9", [](const kestrova::Answer&) {});
    // The requests may be read only after this wait, when the node has received all three.
    ASSERT_TRUE(calls.wait_idle(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  }
  // Sent at once, the load's searches may arrive in either order.
  auto sorted = [](std::vector<std::string> raws) {
    // Sorting both pairs compares them without regard to arrival order, while each request must
    // still match byte for byte.
    std::sort(raws.begin(), raws.end());
    return raws;
  };
  EXPECT_EQ(sorted({raw_of(node, "Search", 2), raw_of(node, "Search", 3)}),
            sorted({raw_of(node, "Search", 0), raw_of(node, "Search", 1)}));
  EXPECT_EQ(raw_of(node, "AddEpisode", 1), raw_of(node, "AddEpisode", 0));
}

// A negative int64 is sent as its 64-bit two's complement, seven bits per byte: nine bytes of ff
// and a last 01 after the tag 18. A zigzag type would send -1 as the single byte 01. The value
// must then come back as -1 through read_count.
TEST(Encoding, NegativeIntValueIsATenByteVarint) {
  v1::PValue value;
  value.set_int_value(-1);
  EXPECT_EQ(hex(value.SerializeAsString()), "18 ff ff ff ff ff ff ff ff ff 01");
  v1::PRow row;
  *row.add_values() = value;
  EXPECT_EQ(read_count({row}), -1);
}

}  // namespace
}  // namespace kestrova::testing
