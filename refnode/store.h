// The reference node's storage: one SQLite database (WAL) in the data
// directory holding episodes and their enrichment queue, entities, edges,
// embeddings and the language-model configuration. Thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite.h"

namespace refnode {

struct Episode {
  int64_t id = 0;
  std::string uuid, group_id, session_id, content;
};

// What the language model extracted from one episode, with embeddings.
struct Extraction {
  struct Entity {
    std::string name, type, summary;
    std::vector<float> vector;
  };
  struct Edge {
    std::string name, fact, source, target;
    std::vector<float> vector;
  };
  std::vector<Entity> entities;
  std::vector<Edge> edges;
  std::vector<float> episode_vector;
};

enum class Target { kNodes = 0, kEdges = 1 };

struct Hit {
  std::string uuid;
  double score = 0;  // larger is better
};

class Store {
 public:
  static constexpr std::string_view kFileName = "refnode.db";  // in the data directory

  // Opens or creates <data_dir>/refnode.db. `cache_bytes` bounds SQLite's page
  // cache and the in-memory vector index.
  [[nodiscard]] static std::expected<std::unique_ptr<Store>, std::string> open(const std::filesystem::path& data_dir,
                                                                               uint64_t cache_bytes);
  ~Store();

  // Stores a queued episode and returns it with its new id and uuid.
  [[nodiscard]] std::expected<Episode, std::string> add_episode(const std::string& group_id,
                                                                const std::string& session_id,
                                                                const std::string& content, const std::string& source);
  std::vector<int64_t> queued_episodes();
  std::optional<Episode> episode(int64_t id);
  // Upserts entities by (group, name), adds edges and embeddings and marks
  // the episode committed, all in one transaction; then adds the vectors to
  // the index, with the database lock released.
  [[nodiscard]] std::expected<void, std::string> commit(const Episode& episode, const Extraction& extraction);
  // Marks an episode failed for good; the write's error, if any.
  [[nodiscard]] std::expected<void, std::string> mark_failed(int64_t id);

  // Counts committed episodes ("Episodic") or entities ("Entity") whose
  // `property` equals `value` (or all of them). Errors name what is unknown.
  [[nodiscard]] std::expected<int64_t, std::string> count(const std::string& label,
                                                          const std::optional<std::string>& property,
                                                          const std::optional<std::string>& value);

  // BM25 over names and facts (edges) or names and summaries (nodes).
  std::vector<Hit> full_text(Target target, const std::vector<std::string>& groups, const std::string& query,
                             size_t limit);
  // Cosine similarity against stored embeddings. The scoring runs outside
  // the database lock, so counts and writes are not held up by a search.
  std::vector<Hit> nearest(Target target, const std::vector<std::string>& groups, const std::vector<float>& query,
                           size_t limit);

  // Caps the database at `pages` pages, as a full disk would; later writes
  // that need more fail with "database or disk is full".
  void limit_pages(uint64_t pages);

  std::optional<std::string> load_config();
  [[nodiscard]] std::expected<void, std::string> save_config(const std::string& blob);

  struct Totals {
    int64_t episodes = 0, committed = 0, queued = 0, entities = 0, edges = 0;
  };
  Totals totals();

 private:
  explicit Store(Db db, uint64_t index_budget) : db_(std::move(db)), index_budget_(index_budget) {}
  using VectorList = std::vector<std::pair<std::string, std::vector<float>>>;
  using IndexKey = std::pair<int, std::string>;
  struct NewVector {
    Target target;
    std::string uuid;
    const std::vector<float>* vector;  // into the extraction
  };
  // The transaction of `commit`, under `mutex_`: the vectors it stored.
  [[nodiscard]] std::expected<std::vector<NewVector>, std::string> write_commit(const Episode& episode,
                                                                               const Extraction& extraction);
  static uint64_t bytes_of(const VectorList& list);
  // Adds `hits` for every vector of `group`: from the index under its read
  // lock, or loaded once from the database (then kept when within budget).
  void score_group(Target target, const std::string& group, const std::vector<float>& query, std::vector<Hit>& hits);
  // Under `index_mutex_` held exclusively.
  void add_to_index(Target target, const std::string& group, const std::string& uuid, const std::vector<float>& v);
  VectorList load_vectors(Target target, const std::string& group);  // under `mutex_`

  std::mutex mutex_;  // the database connection
  Db db_;
  // The in-memory vector index has a lock of its own: searches score under
  // its read side while counts and commits use the database.
  std::shared_mutex index_mutex_;
  uint64_t index_budget_;
  uint64_t index_bytes_ = 0;
  std::map<IndexKey, uint64_t> index_changes_;  // per group, bumped by every committed vector
  std::map<IndexKey, VectorList> index_;
};

std::string new_uuid();

}  // namespace refnode
