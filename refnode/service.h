// The reference node's four gRPC services over its store, its configuration
// and its enrichment workers.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "enrichment.h"
#include "knobs.h"
#include "store.h"
#include "vantorel.grpc.pb.h"

namespace refnode {

// Start-up like a replicated store: configuration writes wait for the
// metadata group, data-path calls for the leader election.
struct StartupGate {
  std::chrono::steady_clock::time_point meta_ready;
  std::chrono::steady_clock::time_point leader_elected;
};

// The language-model configuration with optimistic versioning, persisted in
// the store on every change. Thread-safe.
class LlmConfigState {
 public:
  explicit LlmConfigState(Store& store);

  grpc::Status upsert_provider(const vantorel::v1::UpsertProviderRequest& request, vantorel::v1::LlmConfigAck* ack);
  grpc::Status assign_role(const vantorel::v1::AssignRoleRequest& request, vantorel::v1::LlmConfigAck* ack);
  grpc::Status set_embedder(const vantorel::v1::SetEmbedderRequest& request, vantorel::v1::LlmConfigAck* ack);
  vantorel::v1::LlmConfig snapshot();

  // The provider and model of the "extractor" role, if assigned, with the
  // embedding dimension.
  std::optional<EnrichTarget> enrich_target();
  // The first enrichment role without a provider, if any.
  std::optional<std::string> unassigned_role();
  // The configured embedding dimension, 0 while no local embedder is set.
  uint32_t embedder_dim();

 private:
  grpc::Status check_version(uint64_t expected);
  // Saves `next` as the next version and only then makes it current.
  grpc::Status save_next(vantorel::v1::LlmConfig next, vantorel::v1::LlmConfigAck* ack);

  Store& store_;
  std::mutex mutex_;
  vantorel::v1::LlmConfig config_;
};

class NodeServices {
 public:
  // `knobs` make the node worse on purpose, to show what a regression
  // looks like.
  NodeServices(Store& store, LlmConfigState& config, Enricher& enricher, StartupGate gate, Knobs knobs = {});
  ~NodeServices();
  std::vector<grpc::Service*> services();
  // Answers the calls held back by a knob at once, and from now on every
  // call as soon as it is handled: for a node that is stopping. Any thread.
  void answer_held_now();
  // Calls answered so far, by every method together. Any thread.
  uint64_t calls_served() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace refnode
