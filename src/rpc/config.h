// Configuring a fresh node: the stub as provider for every language-model
// role, the local embedder, and the readiness waits that follow.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "rpc/channel.h"

namespace kestrova {

struct ConfigureTimings {
  std::chrono::milliseconds registration_window{30000};
  std::chrono::milliseconds registration_pause{300};
};

// Registers the stub at `base_url` as provider "kestrova-stub" (retrying any
// failure within the registration window), assigns it to the seven roles and
// selects the local embedder. Returns the first failure as
// "UpsertProvider failed (meta group up?): {status}", "AssignRole({role})
// failed: {status}" or "SetEmbedder(local) failed: {status}".
[[nodiscard]] std::expected<void, std::string> configure_llm(const Channel& channel, const std::string& base_url,
                                                             const ConfigureTimings& timings = {});

// The node's configuration version, or 0 when it cannot be read.
uint64_t current_version(const Channel& channel);

// Polls until the node reports at least one shard and none gated, or `limit`
// has passed. Makes at least one call.
void wait_pipeline_buildable(const Channel& channel, std::chrono::milliseconds limit,
                             std::chrono::milliseconds poll = std::chrono::milliseconds(500));

// Polls until the embedder reports ready (state 4); false when `limit`
// passed first. Makes at least one call.
[[nodiscard]] bool wait_embedder_ready(const Channel& channel, std::chrono::milliseconds limit,
                                       std::chrono::milliseconds poll = std::chrono::milliseconds(500));

}  // namespace kestrova
