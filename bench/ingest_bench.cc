// Sends N AddEpisode calls to an in-process fake node, either through the
// harness's add_episode (retry wrapper, readiness check, request build, the
// latency of every call recorded) or through a bare grpc++ stub, so a script
// can time the two side by side.
//
//   ingest_bench harness|bare N
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <grpcpp/create_channel.h>

#include "fakes/fake_node.h"
#include "gen/episode_text.h"
#include "rpc/channel.h"
#include "rpc/queries.h"
#include "vantorel.grpc.pb.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::string_view(argv[1]) != "harness" && std::string_view(argv[1]) != "bare")) {
    std::fprintf(stderr, "usage: ingest_bench harness|bare N\n");
    return 2;
  }
  const bool harness = std::string_view(argv[1]) == "harness";
  const long n = std::atol(argv[2]);
  kestrova::testing::FakeNode node;
  auto channel = kestrova::connect(node.address(), std::chrono::seconds(5));
  if (!channel) return 1;
  auto stub = vantorel::v1::MemoryService::NewStub(channel->grpc);
  kestrova::CallStats calls;
  for (long i = 0; i < n; ++i) {
    std::string text = kestrova::episode_text(static_cast<uint64_t>(i));
    if (harness) {
      if (!kestrova::add_episode(*channel, "kestrova-g0", "kestrova-g0:0:s0", text, {}, &calls)) return 1;
    } else {
      vantorel::v1::AddEpisodeRequest request;
      request.set_group_id("kestrova-g0");
      request.set_session_id("kestrova-g0:0:s0");
      request.set_content(text);
      request.set_source("kestrova");
      vantorel::v1::AddEpisodeResponse response;
      grpc::ClientContext context;
      if (!stub->AddEpisode(&context, request, &response).ok()) return 1;
    }
  }
  return 0;
}
