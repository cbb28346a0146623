// Background enrichment: a few worker threads take queued episodes, ask the
// provider assigned to the "extractor" role for entities and relations, embed
// the results and commit everything in one transaction.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "llm_client.h"
#include "store.h"

namespace refnode {

// Reads the extraction JSON of a reply: entities (name, entity_type,
// summary) and edges (name, fact, source_entity, target_entity).
[[nodiscard]] std::expected<Extraction, std::string> parse_extraction(const std::string& content);

// Where extraction requests go and how wide the vectors are (0: no embedder
// yet, so nothing is embedded).
struct EnrichTarget {
  ChatTarget extractor;
  size_t dim = 0;
};

class Enricher {
 public:
  // The current target; nothing while no extractor is configured.
  using TargetLookup = std::function<std::optional<EnrichTarget>()>;

  Enricher(Store& store, TargetLookup lookup, size_t workers, ChatLimits limits = {});
  // Abandons provider requests under way (their episodes stay queued for the
  // next start) and joins the workers.
  ~Enricher();
  Enricher(const Enricher&) = delete;
  Enricher& operator=(const Enricher&) = delete;

  void enqueue(int64_t episode_id);
  // Wakes idle workers, e.g. after the extractor was configured.
  void nudge();

 private:
  void work();
  void enrich(int64_t id, const EnrichTarget& target);
  // Records that an episode cannot be enriched; says so in the log.
  void fail(const Episode& episode, const std::string& why);
  // Waits `pause` unless the enricher is stopping first; false then.
  bool rest(std::chrono::milliseconds pause);

  Store& store_;
  TargetLookup lookup_;
  ChatLimits limits_;
  std::atomic<bool> cancel_{false};  // ends provider requests under way at shutdown
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<int64_t> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace refnode
