/*
 * Configures the node's model settings and polls until it can work with them. configure_llm
 * registers a provider, assigns it to each role and then selects a local embedder, stopping at the
 * first step that fails; steps already accepted stay in place. The role and embedder writes carry
 * a version read by current_version just before. The two wait functions are separate polls that
 * end on success, a time limit, a node given up on or an interrupt. All requests go through
 * unary_call, so each has the channel's own call limit as well.
 */
#include "rpc/config.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "rpc/call.h"
#include "rpc/retry.h"
#include "util/interrupt.h"
#include "util/quote.h"
#include "vantorel.grpc.pb.h"
#include "vantorel_codes.h"

namespace kestrova {
namespace {

namespace v1 = vantorel::v1;
using std::chrono::steady_clock;

// The role assignments refer to the provider and its catalog model by these ids, so both places
// must use the same constants.
constexpr std::string_view kProviderId = "kestrova-stub";
constexpr std::string_view kModelId = "kestrova-model";
// The size is written out: a longer list does not compile, but a shorter one leaves empty names
// that would be sent as roles.
constexpr std::array<std::string_view, 7> kRoles = {"extractor",   "reflexion",  "resolver", "temporal",
                                                    "invalidator", "summarizer", "dreamer"};

// A status in the usual long form: code, quoted message, details, metadata.
std::string describe(const grpc::Status& status, const Metadata& metadata) {
  std::string details = "[";
  // Details may be binary, so they are printed as numbers: the bytes of "ab" give [97, 98].
  // Reading them as unsigned char keeps high bytes from turning negative.
  for (unsigned char byte : status.error_details()) {
    // A length of 1 means only the opening bracket is there, so the first entry gets no comma.
    if (details.size() > 1) details += ", ";
    details += std::to_string(byte);
  }
  details += "]";
  std::string meta = "{";
  for (const auto& [key, value] : metadata) {
    if (meta.size() > 1) meta += ", ";
    meta += quote_text(key) + ": " + quote_text(value);
  }
  meta += "}";
  return fmt::format("status: {}, message: {}, details: {}, metadata: {}", code_name(status.error_code()),
                     quote_text(status.error_message()), details, meta);
}

v1::Provider stub_provider(const std::string& base_url) {
  v1::Provider provider;
  provider.set_id(std::string(kProviderId));
  provider.set_kind(vantorel::codes::kOpenAiCompatibleProvider);
  provider.set_base_url(base_url);
  v1::CatalogModel* model = provider.add_catalog();
  model->set_id(std::string(kModelId));
  model->set_allowed(true);
  return provider;
}

v1::EmbedderConfig local_embedder() {
  v1::EmbedderConfig embedder;
  embedder.set_kind(vantorel::codes::kLocalEmbedder);
  embedder.set_model_id("thenlper/gte-small");
  embedder.set_revision("17e1f347d17fe144873b1201da91788898c639cd");
  // The dimension belongs to the model: gte-small yields vectors of 384 numbers, so a change of
  // model has to revisit this value.
  embedder.set_dim(384);
  embedder.set_auto_download(true);
  return embedder;
}

}  // namespace

std::expected<void, std::string> configure_llm(const Channel& channel, const std::string& base_url,
                                               const ConfigureTimings& timings) {
  v1::UpsertProviderRequest upsert;
  *upsert.mutable_provider() = stub_provider(base_url);
  // Only the first write is retried, within this window; the writes after it get one attempt each.
  const auto deadline = steady_clock::now() + timings.registration_window;
  for (;;) {
    v1::LlmConfigAck ack;
    Metadata metadata;
    grpc::Status status = unary_call<v1::LlmConfigService>(channel, &v1::LlmConfigService::Stub::UpsertProvider,
                                                          upsert, &ack, &metadata);
    if (status.ok()) break;
    // Checked after an attempt, so even a window of zero tries once. The pause comes last and is
    // skipped when the node was given up on or the time is over; it returns false on an interrupt.
    if (is_given_up(channel) || steady_clock::now() >= deadline || !pause_for(timings.registration_pause)) {
      return std::unexpected("UpsertProvider failed (meta group up?): " + describe(status, metadata));
    }
  }

  for (std::string_view role : kRoles) {
    v1::AssignRoleRequest assign;
    assign.set_role(std::string(role));
    assign.set_provider_id(std::string(kProviderId));
    assign.set_model_id(std::string(kModelId));
    // Read afresh for each role, so the loop need not assume how far an accepted write moves the
    // version. Seven roles thus cost up to 14 calls, a read and a write each.
    assign.set_expected_version(current_version(channel));
    v1::LlmConfigAck ack;
    Metadata metadata;
    grpc::Status status = unary_call<v1::LlmConfigService>(channel, &v1::LlmConfigService::Stub::AssignRole, assign,
                                                          &ack, &metadata);
    if (!status.ok()) return std::unexpected(fmt::format("AssignRole({}) failed: {}", role, describe(status, metadata)));
  }

  v1::SetEmbedderRequest set;
  *set.mutable_embedder() = local_embedder();
  set.set_expected_version(current_version(channel));
  v1::LlmConfigAck ack;
  Metadata metadata;
  grpc::Status status =
      unary_call<v1::LlmConfigService>(channel, &v1::LlmConfigService::Stub::SetEmbedder, set, &ack, &metadata);
  if (!status.ok()) return std::unexpected("SetEmbedder(local) failed: " + describe(status, metadata));
  return {};
}

// Yields 0 when the read fails, which looks the same as a config at version 0. Callers go on to
// their write, and that write's status is what gets reported.
uint64_t current_version(const Channel& channel) {
  v1::LlmConfig config;
  grpc::Status status = unary_call<v1::LlmConfigService>(channel, &v1::LlmConfigService::Stub::GetLlmConfig,
                                                        v1::GetLlmConfigRequest(), &config);
  return status.ok() ? config.version() : 0;
}

// Returns nothing, so the caller cannot tell a buildable pipeline from a wait that ran out.
void wait_pipeline_buildable(const Channel& channel, std::chrono::milliseconds limit,
                             std::chrono::milliseconds poll) {
  const auto deadline = steady_clock::now() + limit;
  v1::GetPipelineStatusRequest request;
  request.set_include_members(true);
  for (;;) {
    v1::PipelineStatusList list;
    grpc::Status status = unary_call<v1::AdminInspectService>(
        channel, &v1::AdminInspectService::Stub::GetPipelineStatus, request, &list);
    // An empty list counts as not buildable, and the loop below can only clear the flag: three
    // shards with one gated give false.
    bool buildable = status.ok() && list.shards_size() > 0;
    for (const auto& shard : list.shards()) buildable &= !shard.gated();
    // The limit is looked at between calls, so a slow last call can run past it by up to the
    // channel's call limit.
    if (buildable || is_given_up(channel) || steady_clock::now() >= deadline || !pause_for(poll)) return;
  }
}

bool wait_embedder_ready(const Channel& channel, std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
  const auto deadline = steady_clock::now() + limit;
  for (;;) {
    v1::EmbedderStatus embedder;
    grpc::Status status = unary_call<v1::LlmConfigService>(
        channel, &v1::LlmConfigService::Stub::GetEmbedderStatus, v1::GetEmbedderStatusRequest(), &embedder);
    // A failed call counts as not ready yet and is polled again, so false does not say whether the
    // node answered.
    if (status.ok() && embedder.state() == vantorel::codes::kEmbedderReady) return true;
    if (is_given_up(channel) || steady_clock::now() >= deadline || !pause_for(poll)) return false;
  }
}

}  // namespace kestrova
