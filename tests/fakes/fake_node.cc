/*
 * Runs every RPC through one path: a service override calls serve(), which hands the method name
 * and serialized request to FakeNode::answer(), then turns the resulting Answer into a delay, a
 * response message and a status. The services hold only a reference to the node, so the handlers
 * and the request log live in one place, guarded by mutex_. Scripts are handlers too, installed
 * through on(), so a later call for the same method replaces the earlier one, defaults included.
 */
#include "fakes/fake_node.h"

#include <thread>

#include <grpcpp/server_builder.h>

#include "vantorel.grpc.pb.h"
#include "vantorel_codes.h"

namespace kestrova::testing {
namespace {

namespace v1 = vantorel::v1;

// Serves one call from the node's script.
template <typename Request, typename Response>
grpc::Status serve(FakeNode& node, const char* method, const Request& request, Response* response) {
  Answer answer = node.answer(method, request.SerializeAsString());
  // The request is already recorded by now, so received() can show it while the client is still
  // waiting.
  if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
  if (answer.status.ok()) response->ParseFromString(answer.response);
  return answer.status;
}

}  // namespace

struct FakeNode::Services {
  struct Query : v1::QueryService::Service {
    FakeNode& node;
    explicit Query(FakeNode& n) : node(n) {}
    grpc::Status ExecuteCypher(grpc::ServerContext*, const v1::CypherRequest* q, v1::CypherResponse* r) override {
      return serve(node, "ExecuteCypher", *q, r);
    }
    grpc::Status Search(grpc::ServerContext*, const v1::SearchRequest* q, v1::SearchResponse* r) override {
      return serve(node, "Search", *q, r);
    }
  };
  struct Memory : v1::MemoryService::Service {
    FakeNode& node;
    explicit Memory(FakeNode& n) : node(n) {}
    grpc::Status AddEpisode(grpc::ServerContext*, const v1::AddEpisodeRequest* q, v1::AddEpisodeResponse* r) override {
      return serve(node, "AddEpisode", *q, r);
    }
  };
  struct Config : v1::LlmConfigService::Service {
    FakeNode& node;
    explicit Config(FakeNode& n) : node(n) {}
    grpc::Status AssignRole(grpc::ServerContext*, const v1::AssignRoleRequest* q, v1::LlmConfigAck* r) override {
      return serve(node, "AssignRole", *q, r);
    }
    grpc::Status SetEmbedder(grpc::ServerContext*, const v1::SetEmbedderRequest* q, v1::LlmConfigAck* r) override {
      return serve(node, "SetEmbedder", *q, r);
    }
    grpc::Status GetLlmConfig(grpc::ServerContext*, const v1::GetLlmConfigRequest* q, v1::LlmConfig* r) override {
      return serve(node, "GetLlmConfig", *q, r);
    }
    grpc::Status UpsertProvider(grpc::ServerContext*, const v1::UpsertProviderRequest* q,
                                v1::LlmConfigAck* r) override {
      return serve(node, "UpsertProvider", *q, r);
    }
    grpc::Status GetEmbedderStatus(grpc::ServerContext*, const v1::GetEmbedderStatusRequest* q,
                                   v1::EmbedderStatus* r) override {
      return serve(node, "GetEmbedderStatus", *q, r);
    }
  };
  struct Admin : v1::AdminInspectService::Service {
    FakeNode& node;
    explicit Admin(FakeNode& n) : node(n) {}
    grpc::Status GetPipelineStatus(grpc::ServerContext*, const v1::GetPipelineStatusRequest* q,
                                   v1::PipelineStatusList* r) override {
      return serve(node, "GetPipelineStatus", *q, r);
    }
  };

  // Each service just stores the reference, so this can run while the FakeNode is still being
  // constructed.
  explicit Services(FakeNode& node) : query(node), memory(node), config(node), admin(node) {}
  Query query;
  Memory memory;
  Config config;
  Admin admin;
};

FakeNode::FakeNode(int port) : services_(std::make_unique<Services>(*this)) {
  // A healthy node by default: ready pipeline and embedder, empty answers.
  v1::PipelineStatusList pipeline;
  // The defaults are installed before the server starts, so even the first call finds them.
  pipeline.add_shards()->set_shard_id(1);
  script("GetPipelineStatus", {reply(pipeline)});
  v1::EmbedderStatus embedder;
  embedder.set_state(vantorel::codes::kEmbedderReady);
  script("GetEmbedderStatus", {reply(embedder)});

  grpc::ServerBuilder builder;
  // With port 0 the system picks a port, and BuildAndStart() writes the bound number to port_,
  // which address() then reports.
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port), grpc::InsecureServerCredentials(), &port_);
  builder.RegisterService(&services_->query);
  builder.RegisterService(&services_->memory);
  builder.RegisterService(&services_->config);
  builder.RegisterService(&services_->admin);
  server_ = builder.BuildAndStart();
}

FakeNode::~FakeNode() {
  // Calls still running after one second are cancelled. The server does not own the services, so
  // services_ is declared before server_ and outlives it.
  if (server_) server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
}

std::string FakeNode::address() const { return "127.0.0.1:" + std::to_string(port_); }

void FakeNode::script(const std::string& method, std::vector<Answer> answers) {
  auto queue = std::make_shared<std::vector<Answer>>(std::move(answers));
  // answer() copies the handler for each call, so the position sits behind a shared pointer; a
  // plain captured counter would restart at 0 in every copy.
  auto next = std::make_shared<size_t>(0);
  on(method, [queue, next](const std::string&) {
    if (queue->empty()) return Answer{};
    // With two answers, successive calls use indexes 0, 1, 1 and so on. The empty check above
    // keeps size() - 1 from wrapping around.
    const Answer& a = (*queue)[std::min(*next, queue->size() - 1)];
    ++*next;
    return a;
  });
}

void FakeNode::on(const std::string& method, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[method] = std::move(handler);
}

std::vector<Received> FakeNode::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> FakeNode::methods() const {
  std::vector<std::string> names;
  for (const Received& r : received()) names.push_back(r.method);
  return names;
}

Answer FakeNode::answer(const std::string& method, std::string raw) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    received_.push_back({method, raw});
    auto it = handlers_.find(method);
    // An unscripted method succeeds with an empty message, since a default Answer has an OK
    // status.
    if (it == handlers_.end()) return Answer{};
    handler = it->second;
  }
  // Runs after the lock is released, so a handler may itself call on() or received() without
  // deadlocking, and a slow one doesn't block other calls.
  return handler(raw);
}

}  // namespace kestrova::testing
