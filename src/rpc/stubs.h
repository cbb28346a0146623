// The client stubs of the node's four services over one channel, made once
// when the channel opens rather than once per call.
#pragma once

#include <memory>
#include <type_traits>

#include <grpcpp/channel.h>

#include "vantorel.grpc.pb.h"

namespace kestrova {

struct Stubs {
  explicit Stubs(const std::shared_ptr<grpc::Channel>& channel)
      : memory(vantorel::v1::MemoryService::NewStub(channel)),
        query(vantorel::v1::QueryService::NewStub(channel)),
        config(vantorel::v1::LlmConfigService::NewStub(channel)),
        admin(vantorel::v1::AdminInspectService::NewStub(channel)) {}

  // Stubs are safe to share between calls and threads.
  std::unique_ptr<vantorel::v1::MemoryService::Stub> memory;
  std::unique_ptr<vantorel::v1::QueryService::Stub> query;
  std::unique_ptr<vantorel::v1::LlmConfigService::Stub> config;
  std::unique_ptr<vantorel::v1::AdminInspectService::Stub> admin;
};

// The stub of `Service` in `stubs`.
template <typename Service>
typename Service::Stub& stub_of(const Stubs& stubs) {
  if constexpr (std::is_same_v<Service, vantorel::v1::MemoryService>) {
    return *stubs.memory;
  } else if constexpr (std::is_same_v<Service, vantorel::v1::QueryService>) {
    return *stubs.query;
  } else if constexpr (std::is_same_v<Service, vantorel::v1::LlmConfigService>) {
    return *stubs.config;
  } else {
    static_assert(std::is_same_v<Service, vantorel::v1::AdminInspectService>, "not a service of the node");
    return *stubs.admin;
  }
}

}  // namespace kestrova
