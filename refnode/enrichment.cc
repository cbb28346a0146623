/*
 * Workers take episode ids from a shared queue and carry each through request, parsing, embedding
 * and commit. The mutex guards the queue and the stopping flag, and is not held while an episode
 * is enriched. An id leaves the queue before its work starts, so a passing provider failure has to
 * enqueue it again, while lasting failures go to fail().
 */
#include "enrichment.h"

#include <nlohmann/json.hpp>

#include "embedder.h"
#include "log.h"

namespace refnode {
namespace {

// A missing field and one of another type both read as empty, so optional fields need no checks of
// their own.
std::string text_field(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// A missing list counts as empty, but one bad entry refuses the whole reply, so no partial
// extraction is returned.
std::expected<Extraction, std::string> parse_extraction(const std::string& content) {
  auto json = nlohmann::json::parse(content, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) return std::unexpected("extraction is not a JSON object");
  Extraction x;
  if (auto entities = json.find("entities"); entities != json.end()) {
    if (!entities->is_array()) return std::unexpected("\"entities\" is not an array");
    for (const auto& e : *entities) {
      if (!e.is_object() || text_field(e, "name").empty()) return std::unexpected("an entity has no name");
      x.entities.push_back({text_field(e, "name"), text_field(e, "entity_type"), text_field(e, "summary"), {}});
    }
  }
  if (auto edges = json.find("edges"); edges != json.end()) {
    if (!edges->is_array()) return std::unexpected("\"edges\" is not an array");
    for (const auto& e : *edges) {
      if (!e.is_object()) return std::unexpected("an edge is not an object");
      x.edges.push_back({text_field(e, "name"), text_field(e, "fact"), text_field(e, "source_entity"),
                         text_field(e, "target_entity"), {}});
    }
  }
  return x;
}

Enricher::Enricher(Store& store, TargetLookup lookup, size_t workers, ChatLimits limits)
    : store_(store), lookup_(std::move(lookup)), limits_(limits) {
  // Points into this object, and must be set before the first worker starts, since workers read
  // limits_ without a lock.
  limits_.cancel = &cancel_;
  for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

Enricher::~Enricher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cancel_ = true;
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

void Enricher::enqueue(int64_t episode_id) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(episode_id);
  }
  wake_.notify_one();
}

void Enricher::nudge() { wake_.notify_all(); }

void Enricher::work() {
  for (;;) {
    int64_t id;
    EnrichTarget target;
    {
      std::unique_lock lock(mutex_);
      // The lookup runs with the mutex held, so it must not call enqueue(), and it is asked only
      // when an episode is waiting.
      std::optional<EnrichTarget> extractor;
      // Wait for work and a configured extractor; re-check now and then,
      // since the configuration changes on another thread.
      while (!stopping_ && (queue_.empty() || !(extractor = lookup_()))) {
        wake_.wait_for(lock, std::chrono::milliseconds(200));
      }
      // Must come before the dereference below: when stopping ends the loop, the extractor may be
      // unset.
      if (stopping_) return;
      id = queue_.front();
      queue_.pop_front();
      target = *extractor;
    }
    enrich(id, target);
  }
}

bool Enricher::rest(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  // The predicate makes a nudge or a new episode unable to cut the pause short; only stopping
  // does.
  return !wake_.wait_for(lock, pause, [this] { return stopping_; });
}

void Enricher::fail(const Episode& episode, const std::string& why) {
  log("episode {} failed: {}", episode.uuid, why);
  // Every pause doubles, up to a minute: a full disk may take a while to clear.
  for (auto pause = std::chrono::milliseconds(500);; pause = std::min(pause * 2, std::chrono::milliseconds(60000))) {
    // Pauses between attempts run 500 ms, 1 s, 2 s and so on to 32 s, then stay at 60 s. This
    // worker takes no other episode meanwhile.
    auto marked = store_.mark_failed(episode.id);
    if (marked) return;
    log("episode {} could not be marked failed either ({}); it stays queued, trying again in {} ms", episode.uuid,
        marked.error(), pause.count());
    if (!rest(pause)) return;  // stopping: it stays queued and is retried at the next start
  }
}

void Enricher::enrich(int64_t id, const EnrichTarget& target) {
  auto episode = store_.episode(id);
  if (!episode) return;
  auto content = chat_completion(target.extractor, episode->content, limits_);
  if (!content && content.error().permanent) return fail(*episode, "provider: " + content.error().text);
  if (!content) {
    // The provider is unreachable: try this episode again a little later.
    log("episode {} not enriched yet: {}", episode->uuid, content.error().text);
    // The id goes to the back, behind episodes already waiting.
    if (rest(std::chrono::seconds(1))) enqueue(id);
    return;
  }
  auto extraction = parse_extraction(*content);
  if (!extraction) return fail(*episode, "malformed extraction: " + extraction.error());
  // With no dimension the vectors stay empty and the extraction is still committed.
  if (target.dim > 0) {
    for (auto& entity : extraction->entities) entity.vector = embed(entity.name + " " + entity.summary, target.dim);
    for (auto& edge : extraction->edges) edge.vector = embed(edge.name + " " + edge.fact, target.dim);
    extraction->episode_vector = embed(episode->content, target.dim);
  }
  if (auto committed = store_.commit(*episode, *extraction); !committed) fail(*episode, committed.error());
}

}  // namespace refnode
