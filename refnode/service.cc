/*
 * Answers the node's gRPC calls and keeps its language-model configuration. Each request arrives
 * as raw bytes at one of four small service classes, which pass it through Impl::serve; there it
 * is counted, parsed, handled and answered, at once or later from an alarm. A handler that is
 * gated checks its startup gate first, so a call made too early changes nothing. Configuration
 * changes run one at a time under the lock of LlmConfigState: edit a copy, save it, then serve it.
 * Episodes are stored before they are queued for enrichment, and a search merges the lists of its
 * retrievers into one ranking.
 */
#include "service.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <expected>
#include <map>
#include <vector>

#include <google/protobuf/unknown_field_set.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/proto_buffer_writer.h>

#include "cypher.h"
#include "embedder.h"
#include "log.h"
#include "vantorel_codes.h"

namespace refnode {
namespace {

namespace v1 = vantorel::v1;
namespace codes = vantorel::codes;
using grpc::Status;
using grpc::StatusCode;

// The roles assign_role accepts. unassigned_role goes through them in this order, so the order
// decides which missing role is reported first. Only the extractor's assignment is used to choose
// the enrichment target.
constexpr std::array<std::string_view, 7> kRoles = {"extractor",   "reflexion",  "resolver", "temporal",
                                                    "invalidator", "summarizer", "dreamer"};
// The constant in reciprocal-rank fusion. With 60, first place in a list is worth 1/61 and second
// place 1/62, so being found by two lists counts for more than a few places within one.
constexpr double kFusionK = 60;

// Uses the steady clock, so a change of the system time cannot close a gate that has opened.
bool before(std::chrono::steady_clock::time_point t) { return std::chrono::steady_clock::now() < t; }

// What one Search may ask: its cost grows with each of these.
constexpr size_t kMaxSearchGroups = 64;
// Counts bytes, not characters: text outside ASCII reaches the limit sooner.
constexpr size_t kMaxSearchBytes = 4096;
constexpr size_t kMaxSearchWords = 64;
constexpr size_t kMaxRetrievers = 8;
constexpr uint32_t kMaxResults = 1000;

// Counts runs of letters, digits and underscores; anything else separates words. "foo-bar baz_1"
// has three: foo, bar and baz_1.
size_t word_count(std::string_view text) {
  size_t words = 0;
  bool in_word = false;
  for (char c : text) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    const bool word_char = std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    // A word is counted at its first character, so one that runs to the end of the text needs no
    // extra step after the loop.
    if (word_char && !in_word) ++words;
    in_word = word_char;
  }
  return words;
}

// The request's groups, each once, or why they cannot be searched.
std::expected<std::vector<std::string>, Status> search_groups(const v1::SearchRequest& request) {
  std::vector<std::string> groups(request.group_ids().begin(), request.group_ids().end());
  // unique drops only neighbours that are equal, so the names have to be sorted first: b, a, b
  // becomes a, b.
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  // The limit is on distinct groups: a hundred copies of one name count as one.
  if (groups.size() > kMaxSearchGroups) {
    return std::unexpected(Status(StatusCode::INVALID_ARGUMENT, "a search may name at most " +
                                                                    std::to_string(kMaxSearchGroups) + " groups"));
  }
  return groups;
}

// Refuses a request that is too large rather than cutting it down, so a caller does not mistake a
// partial search for the full one. It runs before the search knobs and before any store access.
Status check_search_text(const v1::SearchRequest& request) {
  const std::string& query = request.query();
  // The size is tested first, so word_count reads at most 4096 bytes.
  if (query.size() > kMaxSearchBytes || word_count(query) > kMaxSearchWords) {
    return Status(StatusCode::INVALID_ARGUMENT, "a search query may have at most " + std::to_string(kMaxSearchBytes) +
                                                    " bytes and " + std::to_string(kMaxSearchWords) + " words");
  }
  // A request without a recipe reads as an empty one with no retrievers and passes.
  if (request.recipe().retrievers_size() > static_cast<int>(kMaxRetrievers)) {
    return Status(StatusCode::INVALID_ARGUMENT, "a search may have at most " + std::to_string(kMaxRetrievers) + " retrievers");
  }
  // A limit of 0 passes too; search reads it as its default.
  if (request.limit() > kMaxResults) {
    return Status(StatusCode::INVALID_ARGUMENT, "a search may ask for at most " + std::to_string(kMaxResults) + " results");
  }
  return Status::OK;
}

}  // namespace

// Without a saved configuration config_ stays an empty message at version 0. No lock is taken, as
// no other thread can know the object yet.
LlmConfigState::LlmConfigState(Store& store) : store_(store) {
  if (auto blob = store_.load_config()) config_.ParseFromString(*blob);
}

// Guards against overwriting a change the caller has not seen. 0 means the caller does not care;
// any other number must match. At version 4, 4 and 0 pass and 3 is refused. The caller must hold
// mutex_ and keep it through save_next, or another change could slip in between.
Status LlmConfigState::check_version(uint64_t expected) {
  if (expected != 0 && expected != config_.version()) {
    return Status(StatusCode::FAILED_PRECONDITION, "configuration version is " + std::to_string(config_.version()) +
                                                       ", not " + std::to_string(expected));
  }
  return Status::OK;
}

// The last step of each change; the caller holds mutex_. The version becomes the current one plus
// one, whatever next carried. When the save fails, config_ and the ack are left as they were, so
// the next successful change gets the same number.
Status LlmConfigState::save_next(v1::LlmConfig next, v1::LlmConfigAck* ack) {
  next.set_version(config_.version() + 1);
  if (auto saved = store_.save_config(next.SerializeAsString()); !saved) {
    return Status(StatusCode::INTERNAL, "cannot store the configuration: " + saved.error());
  }
  // Only a saved configuration is served: memory and disk never disagree.
  config_ = std::move(next);
  ack->set_version(config_.version());
  return Status::OK;
}

Status LlmConfigState::upsert_provider(const v1::UpsertProviderRequest& request, v1::LlmConfigAck* ack) {
  std::lock_guard lock(mutex_);
  // Checked under the same lock as the save, so of two callers that both expect version 4, the
  // second finds 5 and is refused.
  if (Status s = check_version(static_cast<uint64_t>(request.expected_version())); !s.ok()) return s;
  const v1::Provider& provider = request.provider();
  if (provider.id().empty()) return Status(StatusCode::INVALID_ARGUMENT, "provider id is empty");
  // The edit is made on a copy, so a failed save leaves nothing half changed in what is served.
  v1::LlmConfig next = config_;
  auto* providers = next.mutable_providers();
  // Matched by id. A known provider is replaced as a whole, not merged: a field the request leaves
  // out is gone afterwards. An unknown id is appended.
  auto it = std::find_if(providers->begin(), providers->end(), [&](const auto& p) { return p.id() == provider.id(); });
  if (it != providers->end()) {
    *it = provider;
  } else {
    *providers->Add() = provider;
  }
  Status saved = save_next(std::move(next), ack);
  // provider refers to the request, not to next, so it can still be read after next has been moved
  // away.
  if (saved.ok()) log("provider {} at {}", provider.id(), provider.base_url());
  return saved;
}

// Checks the version, then the role, then that the provider exists, so providers have to be added
// before roles can name them. No method of this class removes a provider, so an assignment made
// here keeps one to point at.
Status LlmConfigState::assign_role(const v1::AssignRoleRequest& request, v1::LlmConfigAck* ack) {
  std::lock_guard lock(mutex_);
  if (Status s = check_version(request.expected_version()); !s.ok()) return s;
  if (std::find(kRoles.begin(), kRoles.end(), request.role()) == kRoles.end()) {
    return Status(StatusCode::INVALID_ARGUMENT, "unknown role " + request.role());
  }
  const auto& providers = config_.providers();
  if (std::none_of(providers.begin(), providers.end(), [&](const auto& p) { return p.id() == request.provider_id(); })) {
    return Status(StatusCode::NOT_FOUND, "no provider " + request.provider_id());
  }
  v1::LlmConfig next = config_;
  auto* assignments = next.mutable_assignments();
  auto it = std::find_if(assignments->begin(), assignments->end(),
                         [&](const auto& a) { return a.role() == request.role(); });
  // Each role has at most one assignment: the one found is overwritten, otherwise a new one is
  // appended. The pointer stays good because nothing else is added to the list before it is used.
  v1::RoleAssignment* a = it != assignments->end() ? &*it : assignments->Add();
  a->set_role(request.role());
  a->set_provider_id(request.provider_id());
  a->set_model_id(request.model_id());
  Status saved = save_next(std::move(next), ack);
  if (saved.ok()) log("role {} -> {}/{}", request.role(), request.provider_id(), request.model_id());
  return saved;
}

Status LlmConfigState::set_embedder(const v1::SetEmbedderRequest& request, v1::LlmConfigAck* ack) {
  std::lock_guard lock(mutex_);
  if (Status s = check_version(request.expected_version()); !s.ok()) return s;
  const v1::EmbedderConfig& e = request.embedder();
  if (e.kind() != codes::kLocalEmbedder) {
    return Status(StatusCode::UNIMPLEMENTED,
                  "only the local embedder (kind " + std::to_string(codes::kLocalEmbedder) + ") is served");
  }
  // 0 has to be refused because embedder_dim returns it to mean that no embedder is set. 1 to 4096
  // is accepted.
  if (e.dim() == 0 || e.dim() > 4096) return Status(StatusCode::INVALID_ARGUMENT, "embedding dimension out of range");
  v1::LlmConfig next = config_;
  *next.mutable_embedder() = e;
  Status saved = save_next(std::move(next), ack);
  if (saved.ok()) log("embedder {} dim {} (feature hashing stand-in)", e.model_id(), e.dim());
  return saved;
}

// Returns a copy, so the caller can read or send it without holding the lock and without seeing
// later changes.
v1::LlmConfig LlmConfigState::snapshot() {
  std::lock_guard lock(mutex_);
  return config_;
}

// Finds the extractor's assignment and then its provider. Returns nothing when either is missing,
// so the enricher has no model to ask yet. The strings are copied out while the lock is held.
std::optional<EnrichTarget> LlmConfigState::enrich_target() {
  std::lock_guard lock(mutex_);
  // A missing embedder does not stop enrichment here: the target is still returned, with dimension
  // 0.
  const size_t dim = config_.has_embedder() && config_.embedder().kind() == codes::kLocalEmbedder ? config_.embedder().dim() : 0;
  for (const auto& a : config_.assignments()) {
    if (a.role() != "extractor") continue;
    for (const auto& p : config_.providers()) {
      if (p.id() == a.provider_id()) return EnrichTarget{ChatTarget{p.base_url(), a.model_id()}, dim};
    }
  }
  return std::nullopt;
}

// Names the first role in the order of kRoles that has no assignment, or nothing when all have
// one. With only the extractor assigned, the answer is reflexion.
std::optional<std::string> LlmConfigState::unassigned_role() {
  std::lock_guard lock(mutex_);
  for (std::string_view role : kRoles) {
    const auto& as = config_.assignments();
    if (std::none_of(as.begin(), as.end(), [&](const auto& a) { return a.role() == role; })) return std::string(role);
  }
  return std::nullopt;
}

// 0 stands for no usable embedder. Search refuses vector retrieval on it and embedder_status
// reports not ready, so both follow the same rule.
uint32_t LlmConfigState::embedder_dim() {
  std::lock_guard lock(mutex_);
  return config_.has_embedder() && config_.embedder().kind() == codes::kLocalEmbedder ? config_.embedder().dim() : 0;
}

// Why a request protobuf could not parse: bytes that are no message at all,
// or a message whose text fields are not UTF-8 (which the wire format alone
// does not check).
Status malformed(const std::string& bytes) {
  // An UnknownFieldSet takes any well-formed wire data without a schema, so whether it parses
  // tells the two causes apart. This second parse is paid for only by requests that have already
  // failed the first.
  google::protobuf::UnknownFieldSet fields;
  return Status(StatusCode::INVALID_ARGUMENT, fields.ParseFromString(bytes)
                                                  ? "malformed request (text fields must be UTF-8)"
                                                  : "malformed request (not a protobuf message)");
}

// Answers one unary call whose request arrives as raw bytes into `reply`. A
// request that protobuf cannot parse (a text field that is not UTF-8, say)
// is the caller's fault: InvalidArgument, where gRPC's own parsing would
// answer Internal before any handler ran.
template <typename Request, typename Response, typename Handler>
Status answer_raw(const grpc::ByteBuffer* raw, grpc::ByteBuffer* reply, Handler handler) {
  std::string bytes;
  std::vector<grpc::Slice> slices;
  if (raw->Dump(&slices).ok()) {
    // A request can arrive in several slices; they are joined because the parser and malformed
    // both want one string.
    for (const grpc::Slice& slice : slices) bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  }
  Request request;
  Response response;
  // The handler runs only on a request that parsed. A malformed one is refused before any startup
  // gate is asked, so it gets InvalidArgument even while the node is still starting.
  Status status = request.ParseFromString(bytes) ? handler(request, &response) : malformed(bytes);
  // The response is written into reply only on success, so whatever a handler filled in before it
  // failed is not sent.
  if (status.ok()) {
    bool own_buffer = false;
    status = grpc::SerializationTraits<Response>::Serialize(response, reply, &own_buffer);
  }
  return status;
}

// The state all four services share. It is brace-initialised from five values in the order of its
// first five fields, so a field put among them shifts the rest. The services at the end keep a
// reference to this object, so it must stay at one address; it is made on the heap and not moved.
struct NodeServices::Impl {
  // The store, the configuration and the enricher are not owned. main declares them before the
  // NodeServices, so they are still there when it is destroyed.
  Store& store;
  LlmConfigState& config;
  Enricher& enricher;
  // The gate and the knobs are set at construction and only read afterwards, so handlers on
  // several threads use them without a lock.
  StartupGate gate;
  Knobs knobs;
  std::atomic<uint64_t> added{0};  // AddEpisode calls, for the memory spike
  std::atomic<uint64_t> served{0};  // calls of every method
  const Alarms::Clock::time_point origin = Alarms::Clock::now();  // stalls count from here
  Alarms alarms{};  // finishes the answers held back
  std::atomic<uint64_t> work_sink{0};  // what the work knobs computed, kept so it is done
  RetainedHeap retained{};  // the --retain-kb blocks, freed with the services at the node's stop

  // Every method answers through here, so `served` counts them all. The
  // handler sets how long its answer is held back; a held answer is finished
  // from `alarms`, so the handler thread is free for other calls meanwhile.
  template <typename Request, typename Response, typename Handler>
  grpc::ServerUnaryReactor* serve(grpc::CallbackServerContext* context, const grpc::ByteBuffer* raw,
                                  grpc::ByteBuffer* reply, Handler handler) {
    // Counted before parsing, so malformed and refused calls are included. Relaxed order is
    // enough, as no other data is published through the counter.
    served.fetch_add(1, std::memory_order_relaxed);
    // Stays zero when the handler leaves it alone or does not run, so only a stall can then delay
    // the answer.
    std::chrono::microseconds hold{};
    Status status = answer_raw<Request, Response>(
        raw, reply, [&](const Request& q, Response* r) { return handler(q, r, hold); });
    // The reactor belongs to the context and must be finished exactly once: by one of the two
    // branches below, here or from the alarm. It is returned either way, since gRPC waits for
    // Finish and not for this function.
    grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
    const auto now = Alarms::Clock::now();
    // The hold is added first and the stall applied to the result. With a stall of 200 ms every
    // 1000 ms, an answer due 2050 ms after origin leaves at 2200 and one due at 2300 leaves at
    // 2300.
    const auto due = after_stalls(knobs, origin, now + hold);
    if (due <= now) {
      reactor->Finish(status);
    } else {
      // The status is copied into the alarm because the local one is gone when it fires. The reply
      // has been filled already, so finishing is all that is left.
      alarms.at(due, [reactor, status] { reactor->Finish(status); });
    }
    return reactor;
  }

  // Opens by time alone and stays open. Unavailable is the status gRPC clients commonly take as a
  // reason to try again, which suits a node that is still starting.
  Status config_gate() const {
    if (before(gate.meta_ready)) return Status(StatusCode::UNAVAILABLE, "meta group not ready");
    return Status::OK;
  }
  // The same for calls that touch episodes; it has its own instant, so configuration can open
  // earlier than data.
  Status leader_gate() const {
    if (before(gate.leader_elected)) return Status(StatusCode::UNAVAILABLE, "not leader: election in progress");
    return Status::OK;
  }

  // Each WithRawCallbackMethod layer switches one method to the callback style with unparsed
  // bytes. A method of the service without a layer keeps gRPC's default answer, Unimplemented, so
  // a new one needs both a layer and an override.
  struct Query
      : v1::QueryService::WithRawCallbackMethod_ExecuteCypher<
            v1::QueryService::WithRawCallbackMethod_Search<v1::QueryService::Service>> {
    Impl& node;
    explicit Query(Impl& impl) : node(impl) {}

    grpc::ServerUnaryReactor* ExecuteCypher(grpc::CallbackServerContext* context, const grpc::ByteBuffer* raw,
                                            grpc::ByteBuffer* reply) override {
      // The last parameter is the hold, left unnamed because no knob delays this method by itself;
      // stalls still reach it.
      return node.serve<v1::CypherRequest, v1::CypherResponse>(
          context, raw, reply, [this](const v1::CypherRequest& q, v1::CypherResponse* r, auto&) { return execute_cypher(&q, r); });
    }

    // Turns the query into a label, a property and an optional value, asks the store for the count
    // and returns it as one row with one column named by the query's alias. The value comes from a
    // named parameter, a text or a whole number in the query, and stays empty when there is none
    // of these.
    Status execute_cypher(const v1::CypherRequest* request, v1::CypherResponse* response) {
      if (Status s = node.leader_gate(); !s.ok()) return s;
      auto query = parse_count_query(request->query());
      if (!query) return Status(StatusCode::INVALID_ARGUMENT, "unsupported query: " + query.error());
      std::optional<std::string> value;
      if (const auto* p = std::get_if<Parameter>(&query->value)) {
        auto it = request->params().fields().find(p->name);
        if (it == request->params().fields().end()) return Status(StatusCode::INVALID_ARGUMENT, "missing parameter $" + p->name);
        if (it->second.kind_case() == google::protobuf::Value::kStringValue) {
          // Text is passed on as it stands; only numbers need converting.
          value = it->second.string_value();
        } else if (it->second.kind_case() == google::protobuf::Value::kNumberValue) {
          double number = it->second.number_value();
          // Protobuf's Value holds numbers as doubles, and converting one that does not fit
          // int64_t is undefined. 9.2e18 is just below 2^63, about 9.223e18. The test is written
          // as a negation so that NaN, which fails every comparison, is refused too.
          if (!(number > -9.2e18 && number < 9.2e18)) {
            return Status(StatusCode::INVALID_ARGUMENT, "parameter $" + p->name + " is out of range");
          }
          // Goes through int64_t so that 42.0 becomes "42" and not "42.000000". A fraction is cut
          // off: 3.7 becomes "3".
          value = std::to_string(static_cast<int64_t>(number));
        } else {
          return Status(StatusCode::INVALID_ARGUMENT, "parameter $" + p->name + " must be a string or a number");
        }
      } else if (const auto* text = std::get_if<std::string>(&query->value)) {
        value = *text;
      } else if (const auto* number = std::get_if<int64_t>(&query->value)) {
        value = std::to_string(*number);
      }
      auto count = node.store.count(query->label, query->property, value);
      if (!count) return Status(StatusCode::INVALID_ARGUMENT, count.error());
      response->add_columns(query->alias);
      response->add_rows()->add_values()->set_int_value(*count);
      return Status::OK;
    }

    grpc::ServerUnaryReactor* Search(grpc::CallbackServerContext* context, const grpc::ByteBuffer* raw,
                                     grpc::ByteBuffer* reply) override {
      return node.serve<v1::SearchRequest, v1::SearchResponse>(
          context, raw, reply, [this](const v1::SearchRequest& q, v1::SearchResponse* r, auto& hold) { return search(&q, r, hold); });
    }

    // Runs each retriever of the recipe, adds up the scores per uuid and returns the best. Results
    // are written only at the very end, so one bad retriever refuses the whole search even if
    // those before it succeeded.
    Status search(const v1::SearchRequest* request, v1::SearchResponse* response, std::chrono::microseconds& hold) {
      if (Status s = node.leader_gate(); !s.ok()) return s;
      if (Status s = check_search_text(*request); !s.ok()) return s;
      // Set after the first two checks, so a call refused by the gate or for its size is answered
      // without this delay. Errors found further down are held back like a normal answer.
      hold = node.knobs.search_delay;
      if (node.knobs.search_work > 0) node.work_sink += hash_rounds(request->query(), node.knobs.search_work);
      auto distinct = search_groups(*request);
      if (!distinct) return distinct.error();
      const std::vector<std::string>& groups = *distinct;
      // Used twice: as the most hits each retriever may bring and as the most results returned.
      const size_t limit = request->limit() ? request->limit() : 10;
      // Each list remembers whether it searched edges or nodes, because the kind of a result is
      // taken from its list.
      std::vector<std::pair<Target, std::vector<Hit>>> lists;
      for (const auto& r : request->recipe().retrievers()) {
        if (r.kind() == codes::kFullTextRetriever) {
          Target t;
          if (r.index() == "edge_name_and_fact") {
            t = Target::kEdges;
          } else if (r.index() == "node_name_and_summary") {
            t = Target::kNodes;
          } else {
            return Status(StatusCode::INVALID_ARGUMENT, "unknown full-text index " + r.index());
          }
          lists.emplace_back(t, node.store.full_text(t, groups, request->query(), limit));
        } else if (r.kind() == codes::kVectorRetriever) {
          // The query is embedded with the dimension configured at this moment, so SetEmbedder
          // takes effect from the next retriever on. Having no embedder is FailedPrecondition and
          // not InvalidArgument: the same request can succeed once one is set.
          uint32_t dim = node.config.embedder_dim();
          if (dim == 0) return Status(StatusCode::FAILED_PRECONDITION, "no embedder configured");
          // Any target other than edges searches the nodes.
          Target t = r.target() == codes::kTargetEdges ? Target::kEdges : Target::kNodes;
          lists.emplace_back(t, node.store.nearest(t, groups, embed(request->query(), dim), limit));
        } else {
          return Status(StatusCode::INVALID_ARGUMENT, "unknown retriever kind " + std::to_string(r.kind()));
        }
      }
      // Reciprocal-rank fusion (reranker kind 1) or the first list as it is.
      std::map<std::string, std::pair<double, Target>> fused;
      for (const auto& [target, hits] : lists) {
        for (size_t rank = 0; rank < hits.size(); ++rank) {
          // One entry per uuid: a hit found by several lists adds to the same score and keeps the
          // target of the list that found it first.
          auto& entry = fused.try_emplace(hits[rank].uuid, 0.0, target).first->second;
          // rank counts from 0, hence the + 1. A uuid first in one list and third in another gets
          // 1/61 + 1/63, about 0.0323, and beats one that is first in a single list with 0.0164.
          // With any other reranker kind the store's scores are summed across the lists instead:
          // 0.8 and 0.5 make 1.3.
          entry.first += request->recipe().reranker().kind() == codes::kRankFusion ? 1.0 / (kFusionK + rank + 1) : hits[rank].score;
        }
      }
      std::vector<std::pair<std::string, std::pair<double, Target>>> ranked(fused.begin(), fused.end());
      // The map is ordered by uuid, so its entries are copied to a vector to be sorted by score,
      // highest first.
      std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
      // Cut only after the lists are merged: two lists of 10 can hold 20 different hits, and one
      // that is low in both may still end near the top.
      if (ranked.size() > limit) ranked.resize(limit);
      for (const auto& [uuid, scored] : ranked) {
        v1::ScoredResult* r = response->add_results();
        r->set_uuid(uuid);
        r->set_kind(scored.second == Target::kEdges ? codes::kEdgeResult : codes::kNodeResult);
        // Narrowed to float only after sorting in double, so two results can show the same score
        // and still be in their right order.
        r->set_score(static_cast<float>(scored.first));
      }
      return Status::OK;
    }
  };

  struct Memory : v1::MemoryService::WithRawCallbackMethod_AddEpisode<v1::MemoryService::Service> {
    Impl& node;
    explicit Memory(Impl& impl) : node(impl) {}
    grpc::ServerUnaryReactor* AddEpisode(grpc::CallbackServerContext* context, const grpc::ByteBuffer* raw,
                                         grpc::ByteBuffer* reply) override {
      return node.serve<v1::AddEpisodeRequest, v1::AddEpisodeResponse>(
          context, raw, reply,
          [this](const v1::AddEpisodeRequest& q, v1::AddEpisodeResponse* r, auto& hold) {
            return add_episode(&q, r, hold);
          });
    }

    // The knobs' cost comes before the request is checked and stored, so a call with an empty
    // group_id pays it and counts towards the spikes too. A call refused by the leader gate does
    // neither.
    Status add_episode(const v1::AddEpisodeRequest* request, v1::AddEpisodeResponse* response,
                       std::chrono::microseconds& hold) {
      if (Status s = node.leader_gate(); !s.ok()) return s;
      // Counts the call in added, which decides when a spike is due, and returns the delay for
      // serve to apply; the handler itself does not wait it out.
      hold = worsen_add_episode(node.knobs, node.added, node.alarms);
      if (node.knobs.ingest_work > 0) node.work_sink += hash_rounds(request->content(), node.knobs.ingest_work);
      if (node.knobs.retain_kb > 0) node.retained.keep(node.knobs.retain_kb);
      if (request->group_id().empty()) return Status(StatusCode::INVALID_ARGUMENT, "group_id is empty");
      // Stored first and queued second, so the id given to the enricher already has its episode.
      // Should the node stop in between, main finds the episode through queued_episodes at the
      // next start.
      auto episode = node.store.add_episode(request->group_id(), request->session_id(), request->content(),
                                         request->source());
      if (!episode) return Status(StatusCode::INTERNAL, "cannot store the episode: " + episode.error());
      node.enricher.enqueue(episode->id);
      // The caller gets the uuid without waiting for the enrichment, which happens on the
      // enricher's workers.
      response->set_episode_uuid(episode->uuid);
      response->set_enrich_state(1);
      return Status::OK;
    }
  };

  // Passes configuration calls on to LlmConfigState, which does its own locking. The handlers ask
  // config_gate first, except GetEmbedderStatus, which answers from the start. Inside these
  // handlers node.config is that state and not this service, which is called config_service.
  struct Config
      : v1::LlmConfigService::WithRawCallbackMethod_AssignRole<
            v1::LlmConfigService::WithRawCallbackMethod_SetEmbedder<
                v1::LlmConfigService::WithRawCallbackMethod_GetLlmConfig<
                    v1::LlmConfigService::WithRawCallbackMethod_UpsertProvider<
                        v1::LlmConfigService::WithRawCallbackMethod_GetEmbedderStatus<v1::LlmConfigService::Service>>>>> {
    Impl& node;
    explicit Config(Impl& impl) : node(impl) {}
    grpc::ServerUnaryReactor* AssignRole(grpc::CallbackServerContext* c, const grpc::ByteBuffer* raw,
                                         grpc::ByteBuffer* reply) override {
      return node.serve<v1::AssignRoleRequest, v1::LlmConfigAck>(c, raw, reply, [this](const auto& q, auto* r, auto&) {
        if (Status s = node.config_gate(); !s.ok()) return s;
        Status s = node.config.assign_role(q, r);
        // Comes after the assignment, so an enricher that asks for its target in response sees the
        // new extractor. It is done for a refused assignment as well, which changes nothing about
        // the target.
        node.enricher.nudge();
        return s;
      });
    }
    grpc::ServerUnaryReactor* SetEmbedder(grpc::CallbackServerContext* c, const grpc::ByteBuffer* raw,
                                          grpc::ByteBuffer* reply) override {
      return node.serve<v1::SetEmbedderRequest, v1::LlmConfigAck>(c, raw, reply, [this](const auto& q, auto* r, auto&) {
        if (Status s = node.config_gate(); !s.ok()) return s;
        return node.config.set_embedder(q, r);
      });
    }
    grpc::ServerUnaryReactor* GetLlmConfig(grpc::CallbackServerContext* c, const grpc::ByteBuffer* raw,
                                           grpc::ByteBuffer* reply) override {
      return node.serve<v1::GetLlmConfigRequest, v1::LlmConfig>(c, raw, reply, [this](const auto&, auto* r, auto&) {
        if (Status s = node.config_gate(); !s.ok()) return s;
        *r = node.config.snapshot();
        return Status::OK;
      });
    }
    grpc::ServerUnaryReactor* UpsertProvider(grpc::CallbackServerContext* c, const grpc::ByteBuffer* raw,
                                             grpc::ByteBuffer* reply) override {
      return node.serve<v1::UpsertProviderRequest, v1::LlmConfigAck>(c, raw, reply, [this](const auto& q, auto* r, auto&) {
        if (Status s = node.config_gate(); !s.ok()) return s;
        return node.config.upsert_provider(q, r);
      });
    }
    grpc::ServerUnaryReactor* GetEmbedderStatus(grpc::CallbackServerContext* c, const grpc::ByteBuffer* raw,
                                                grpc::ByteBuffer* reply) override {
      return node.serve<v1::GetEmbedderStatusRequest, v1::EmbedderStatus>(
          c, raw, reply, [this](const auto&, auto* r, auto&) { return embedder_status(r); });
    }
    // Everything reported follows from one reading of the dimension, so the fields agree with each
    // other even if SetEmbedder runs meanwhile. No weights are loaded, so progress is either 0 or
    // 100.
    Status embedder_status(v1::EmbedderStatus* r) {
      uint32_t dim = node.config.embedder_dim();
      r->set_state(dim ? codes::kEmbedderReady : codes::kEmbedderNotReady);
      r->set_progress_pct(dim ? 100 : 0);
      r->set_dim(dim);
      r->set_detail(dim ? "feature-hashing embedder loaded" : "no embedder configured");
      return Status::OK;
    }
  };

  struct Admin : v1::AdminInspectService::WithRawCallbackMethod_GetPipelineStatus<v1::AdminInspectService::Service> {
    Impl& node;
    explicit Admin(Impl& impl) : node(impl) {}
    grpc::ServerUnaryReactor* GetPipelineStatus(grpc::CallbackServerContext* c, const grpc::ByteBuffer* raw,
                                                grpc::ByteBuffer* reply) override {
      return node.serve<v1::GetPipelineStatusRequest, v1::PipelineStatusList>(
          c, raw, reply, [this](const auto&, auto* r, auto&) { return pipeline_status(r); });
    }
    // Reports a single shard, in line with the one owner shard the command line allows. It is
    // gated until every role in kRoles has an assignment, and the reason names only the first one
    // missing. It asks no startup gate, so it answers while the node is still starting.
    Status pipeline_status(v1::PipelineStatusList* r) {
      v1::PipelineStatusInfo* shard = r->add_shards();
      shard->set_shard_id(1);
      if (auto missing = node.config.unassigned_role()) {
        shard->set_gated(true);
        shard->set_reason("role " + *missing + " has no provider");
      }
      return Status::OK;
    }
  };

  // The services come last, so they are destroyed before the state they refer to. Their
  // constructors only keep the reference and call nothing on it.
  Query query{*this};
  Memory memory{*this};
  Config config_service{*this};
  Admin admin{*this};
};

NodeServices::NodeServices(Store& store, LlmConfigState& config, Enricher& enricher, StartupGate gate,
                           Knobs knobs)
    : impl_(new Impl{store, config, enricher, gate, knobs}) {}

// Defined here because Impl is a complete type only in this file, and destroying it needs the full
// type.
NodeServices::~NodeServices() = default;

// To be called before the server's Shutdown: a held answer is a call still open, and Shutdown
// would wait for it until its deadline.
void NodeServices::answer_held_now() { impl_->alarms.stop(); }

// May lag slightly behind calls arriving at the same time, which is enough for the heap trimmer's
// view of how busy the node is.
uint64_t NodeServices::calls_served() const { return impl_->served.load(std::memory_order_relaxed); }

// The pointers lead into Impl and stay good only as long as this object, so a server they are
// registered with has to be destroyed first.
std::vector<grpc::Service*> NodeServices::services() {
  return {&impl_->query, &impl_->memory, &impl_->config_service, &impl_->admin};
}

}  // namespace refnode
