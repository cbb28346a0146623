/*
 * Keeps episodes, the entities and edges extracted from them, their vectors and a configuration
 * blob in one SQLite database, and answers word and vector searches over them. An episode is added
 * as queued, then one transaction writes its extraction and marks it committed, and only
 * afterwards are the new vectors added to the in-memory index. That index is filled group by group
 * on first search and bounded by a byte budget. One mutex guards the database connection and a
 * reader-writer lock guards the index; no path here holds both at once.
 */
#include "store.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "embedder.h"

namespace refnode {
namespace {

// The two FTS tables take their text from `edges` and `entities` by rowid and hold only the index,
// so the triggers must keep them in step. An FTS5 'delete' row needs the old column values, which
// is why the update trigger removes the old entry before adding the new one. Edges have an insert
// trigger only: they are never updated in place here.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS episodes(
  id INTEGER PRIMARY KEY, uuid TEXT UNIQUE NOT NULL, group_id TEXT NOT NULL, session_id TEXT NOT NULL,
  content TEXT NOT NULL, source TEXT NOT NULL, state INTEGER NOT NULL DEFAULT 0, created_us INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS episodes_by_state ON episodes(state);
CREATE INDEX IF NOT EXISTS episodes_by_group ON episodes(group_id, state);
CREATE TABLE IF NOT EXISTS entities(
  id INTEGER PRIMARY KEY, uuid TEXT UNIQUE NOT NULL, group_id TEXT NOT NULL, name TEXT NOT NULL,
  entity_type TEXT NOT NULL, summary TEXT NOT NULL, UNIQUE(group_id, name));
CREATE TABLE IF NOT EXISTS edges(
  id INTEGER PRIMARY KEY, uuid TEXT UNIQUE NOT NULL, group_id TEXT NOT NULL, name TEXT NOT NULL,
  fact TEXT NOT NULL, source_id INTEGER NOT NULL, target_id INTEGER NOT NULL, episode_id INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS edges_by_group ON edges(group_id);
CREATE TABLE IF NOT EXISTS embeddings(
  kind INTEGER NOT NULL, uuid TEXT NOT NULL, group_id TEXT NOT NULL, vector BLOB NOT NULL, PRIMARY KEY(kind, uuid));
CREATE INDEX IF NOT EXISTS embeddings_by_group ON embeddings(kind, group_id);
CREATE VIRTUAL TABLE IF NOT EXISTS edge_fts USING fts5(name, fact, content='edges', content_rowid='id');
CREATE VIRTUAL TABLE IF NOT EXISTS node_fts USING fts5(name, summary, content='entities', content_rowid='id');
CREATE TRIGGER IF NOT EXISTS edges_indexed AFTER INSERT ON edges BEGIN
  INSERT INTO edge_fts(rowid, name, fact) VALUES (new.id, new.name, new.fact);
END;
CREATE TRIGGER IF NOT EXISTS entities_indexed AFTER INSERT ON entities BEGIN
  INSERT INTO node_fts(rowid, name, summary) VALUES (new.id, new.name, new.summary);
END;
CREATE TRIGGER IF NOT EXISTS entities_reindexed AFTER UPDATE ON entities BEGIN
  INSERT INTO node_fts(node_fts, rowid, name, summary) VALUES ('delete', old.id, old.name, old.summary);
  INSERT INTO node_fts(rowid, name, summary) VALUES (new.id, new.name, new.summary);
END;
CREATE TABLE IF NOT EXISTS config(key TEXT PRIMARY KEY, value BLOB NOT NULL);
)sql";

// Shares the `kind` column with the integer values of Target, so it must differ from them. The
// numbers are on disk: renumbering would misread existing rows.
constexpr int kEpisodeVector = 2;
// Values of `episodes.state`. The queued state is 0, the column's default; queries below also
// spell 0 and 1 as literals, so a change here must reach them too.
constexpr int kCommitted = 1;
constexpr int kFailed = 2;

// Copies the text, as SQLite reuses its buffer on the next call. It describes the connection's
// latest error, so call it under the same lock as the failed statement.
std::string errmsg(sqlite3* db) { return sqlite3_errmsg(db); }

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "a" OR "b" from the query's words: user text never reaches FTS syntax.
std::string match_expression(const std::string& query) {
  // For example, `foo-bar NEAR` gives `"foo" OR "bar" OR "NEAR"`; the quotes keep NEAR a plain
  // word instead of an operator. A query without any word gives an empty string, which full_text
  // answers with no hits.
  std::string out, word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += " OR ";
    out += "\"" + word + "\"";
    word.clear();
  };
  for (char c : query) {
    // The cast matters: std::isalnum is undefined for negative values, which bytes above 127 are
    // where char is signed.
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      word += c;
    } else {
      flush();
    }
  }
  flush();
  return out;
}

// 3 gives `?,?,?` and 0 gives an empty string.
std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out;
}

// Raw floats in the machine's own byte order, 4 bytes each on the usual platforms; from_blob is
// the inverse.
std::string to_blob(const std::vector<float>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float));
}

// Copies instead of casting the pointer, since the blob's bytes need not be aligned for float. A
// trailing partial float is dropped: 14 bytes give 3 floats.
std::vector<float> from_blob(const std::string& blob) {
  std::vector<float> v(blob.size() / sizeof(float));
  std::memcpy(v.data(), blob.data(), v.size() * sizeof(float));
  return v;
}

}  // namespace

// A random (version 4) UUID. The generator is per thread, so no lock is needed.
std::string new_uuid() {
  thread_local std::mt19937_64 rng(std::random_device{}());
  uint64_t hi = rng(), lo = rng();
  // Sets the version: the third group always starts with 4.
  hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
  // Sets the top two bits to 10, the variant, so the fourth group starts with 8, 9, a or b.
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", hi >> 32, (hi >> 16) & 0xFFFF, hi & 0xFFFF, lo >> 48,
                     lo & 0xFFFFFFFFFFFFULL);
}

std::expected<std::unique_ptr<Store>, std::string> Store::open(const std::filesystem::path& data_dir,
                                                               uint64_t cache_bytes) {
  sqlite3* raw = nullptr;
  const std::string path = (data_dir / kFileName).string();
  // NOMUTEX turns off SQLite's own locking of the connection, so every use of it must hold
  // `mutex_`.
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite can hand back a handle even when opening fails; owning it before the check closes it on
  // that path too.
  Db db(raw);
  if (rc != SQLITE_OK) return std::unexpected(fmt::format("open {}: {}", path, raw ? errmsg(raw) : "out of memory"));
  // Half of `cache_bytes` goes to SQLite's page cache, the other half to the vector index. A
  // negative cache_size is in KiB: 64 MiB gives -32768. Below 2 MiB in total the floor of 1024 KiB
  // applies.
  std::string pragmas = fmt::format("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-{};",
                                    std::max<uint64_t>(cache_bytes / 2 / 1024, 1024));
  if (auto r = exec(db.get(), pragmas.c_str()); !r) return std::unexpected("configure " + path + ": " + r.error());
  if (auto r = exec(db.get(), kSchema); !r) return std::unexpected("schema of " + path + ": " + r.error());
  return std::unique_ptr<Store>(new Store(std::move(db), cache_bytes / 2));
}

Store::~Store() = default;

// Leaves `state` out of the insert, so the row starts as queued.
std::expected<Episode, std::string> Store::add_episode(const std::string& group_id, const std::string& session_id,
                                                       const std::string& content, const std::string& source) {
  std::lock_guard lock(mutex_);
  Episode e{.uuid = new_uuid(), .group_id = group_id, .session_id = session_id, .content = content};
  Statement insert(db_.get(),
                   "INSERT INTO episodes(uuid, group_id, session_id, content, source, created_us) VALUES(?,?,?,?,?,?)");
  insert.bind(1, e.uuid).bind(2, group_id).bind(3, session_id).bind(4, content).bind(5, source).bind(6, now_us());
  if (insert.step() != SQLITE_DONE) return std::unexpected(errmsg(db_.get()));
  // The last rowid belongs to the connection, so it must be read under the same lock as the
  // insert, or another thread's insert could replace it.
  e.id = sqlite3_last_insert_rowid(db_.get());
  return e;
}

// Oldest first. An episode whose commit was cut short is still in state 0, so it shows up here
// again after a restart.
std::vector<int64_t> Store::queued_episodes() {
  std::lock_guard lock(mutex_);
  std::vector<int64_t> ids;
  Statement select(db_.get(), "SELECT id FROM episodes WHERE state = 0 ORDER BY id");
  while (select.step() == SQLITE_ROW) ids.push_back(select.integer(0));
  return ids;
}

std::optional<Episode> Store::episode(int64_t id) {
  std::lock_guard lock(mutex_);
  Statement select(db_.get(), "SELECT uuid, group_id, session_id, content FROM episodes WHERE id = ?");
  select.bind(1, id);
  if (select.step() != SQLITE_ROW) return std::nullopt;
  // Positional: the selected columns must stay in the order of Episode's fields after `id`.
  return Episode{id, select.text(0), select.text(1), select.text(2), select.text(3)};
}

// Writes everything or nothing. The result points into `x`, so it is valid only while the caller
// keeps `x` alive and unchanged.
std::expected<std::vector<Store::NewVector>, std::string> Store::write_commit(const Episode& episode,
                                                                             const Extraction& x) {
  std::lock_guard lock(mutex_);
  sqlite3* db = db_.get();
  // Takes the write lock up front, so a busy database fails here and not halfway through the
  // inserts.
  if (auto r = exec(db, "BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
  auto fail = [&](std::string what) -> std::expected<std::vector<NewVector>, std::string> {
    // The message is built before ROLLBACK, which would overwrite the connection's error text.
    std::string message = what + ": " + errmsg(db);
    (void)exec(db, "ROLLBACK");
    return std::unexpected(message);
  };
  std::vector<NewVector> new_vectors;
  auto store_vector = [&](int kind, const std::string& uuid, const std::vector<float>& v) {
    if (v.empty()) return true;  // no embedder configured: nothing to persist
    Statement s(db, "INSERT OR REPLACE INTO embeddings(kind, uuid, group_id, vector) VALUES(?,?,?,?)");
    std::string blob = to_blob(v);
    s.bind(1, static_cast<int64_t>(kind)).bind(2, uuid).bind(3, episode.group_id).bind_blob(4, blob.data(), blob.size());
    return s.step() == SQLITE_DONE;
  };

  std::map<std::string, int64_t> entity_ids;
  for (const auto& entity : x.entities) {
    // The fresh uuid is used only for a new name. On a conflict the row keeps its id and uuid, and
    // RETURNING yields those, so existing edges stay valid and the vector below replaces the old
    // one.
    Statement upsert(db,
                     "INSERT INTO entities(uuid, group_id, name, entity_type, summary) VALUES(?,?,?,?,?) "
                     "ON CONFLICT(group_id, name) DO UPDATE SET entity_type = excluded.entity_type, "
                     "summary = excluded.summary RETURNING id, uuid");
    upsert.bind(1, new_uuid()).bind(2, episode.group_id).bind(3, entity.name).bind(4, entity.type).bind(5, entity.summary);
    if (upsert.step() != SQLITE_ROW) return fail("upsert entity " + entity.name);
    entity_ids[entity.name] = upsert.integer(0);
    std::string uuid = upsert.text(1);
    while (upsert.step() == SQLITE_ROW) {
    }
    if (!store_vector(static_cast<int>(Target::kNodes), uuid, entity.vector)) return fail("embed entity");
    new_vectors.push_back({Target::kNodes, uuid, &entity.vector});
  }
  for (const auto& edge : x.edges) {
    // Edges name their ends by entity name, looked up only among this extraction's entities, not
    // among those stored earlier.
    auto source = entity_ids.find(edge.source), target = entity_ids.find(edge.target);
    if (source == entity_ids.end() || target == entity_ids.end()) continue;  // dangling: dropped
    std::string uuid = new_uuid();
    Statement insert(db, "INSERT INTO edges(uuid, group_id, name, fact, source_id, target_id, episode_id) "
                         "VALUES(?,?,?,?,?,?,?)");
    insert.bind(1, uuid).bind(2, episode.group_id).bind(3, edge.name).bind(4, edge.fact).bind(5, source->second)
        .bind(6, target->second).bind(7, episode.id);
    if (insert.step() != SQLITE_DONE) return fail("insert edge");
    if (!store_vector(static_cast<int>(Target::kEdges), uuid, edge.vector)) return fail("embed edge");
    new_vectors.push_back({Target::kEdges, uuid, &edge.vector});
  }
  // Stored but left out of `new_vectors`, so commit does not put it into the index.
  if (!store_vector(kEpisodeVector, episode.uuid, x.episode_vector)) return fail("embed episode");
  // Part of the same transaction, so an episode is never marked committed without its entities and
  // edges.
  Statement done(db, "UPDATE episodes SET state = ? WHERE id = ?");
  done.bind(1, static_cast<int64_t>(kCommitted)).bind(2, episode.id);
  if (done.step() != SQLITE_DONE) return fail("commit episode");
  if (auto r = exec(db, "COMMIT"); !r) return fail("commit");
  return new_vectors;
}

// The index is touched only after the transaction succeeded, so a rolled-back commit leaves no
// vectors in memory.
std::expected<void, std::string> Store::commit(const Episode& episode, const Extraction& x) {
  auto new_vectors = write_commit(episode, x);
  if (!new_vectors) return std::unexpected(new_vectors.error());
  // The database lock is released by now: a search scoring under the
  // index's read lock may keep this waiting, but never a count or a write.
  std::unique_lock write(index_mutex_);
  for (const auto& v : *new_vectors) {
    if (!v.vector->empty()) add_to_index(v.target, episode.group_id, v.uuid, *v.vector);
  }
  return {};
}

// Takes the episode out of queued_episodes. An unknown id updates no row and still succeeds.
std::expected<void, std::string> Store::mark_failed(int64_t id) {
  std::lock_guard lock(mutex_);
  Statement s(db_.get(), "UPDATE episodes SET state = ? WHERE id = ?");
  s.bind(1, static_cast<int64_t>(kFailed)).bind(2, id);
  if (s.step() != SQLITE_DONE) return std::unexpected(errmsg(db_.get()));
  return {};
}

// Without a property, `value` is ignored; a property without a value is compared with the empty
// string. Episodic counts committed episodes only.
std::expected<int64_t, std::string> Store::count(const std::string& label, const std::optional<std::string>& property,
                                                 const std::optional<std::string>& value) {
  // Labels and properties map to fixed tables and columns; nothing from the
  // query text is spliced into SQL.
  static const std::map<std::string, std::pair<std::string, std::vector<std::string>>> kLabels = {
      {"Episodic", {"episodes WHERE state = 1", {"uuid", "group_id", "session_id", "source"}}},
      {"Entity", {"entities WHERE 1 = 1", {"uuid", "group_id", "name", "entity_type", "summary"}}},
  };
  auto label_it = kLabels.find(label);
  if (label_it == kLabels.end()) return std::unexpected("unsupported label " + label);
  std::string sql = "SELECT count(*) FROM " + label_it->second.first;
  if (property) {
    const auto& columns = label_it->second.second;
    if (std::find(columns.begin(), columns.end(), *property) == columns.end()) {
      return std::unexpected("unsupported property " + label + "." + *property);
    }
    // Each table entry already ends in a WHERE condition, so a filter can be appended with AND;
    // that is what `1 = 1` is for. The name is spliced in only after matching the fixed list.
    sql += " AND " + *property + " = ?";
  }
  std::lock_guard lock(mutex_);
  Statement s(db_.get(), sql);
  if (property) s.bind(1, value.value_or(""));
  if (s.step() != SQLITE_ROW) return std::unexpected(errmsg(db_.get()));
  return s.integer(0);
}

std::vector<Hit> Store::full_text(Target target, const std::vector<std::string>& groups, const std::string& query,
                                  size_t limit) {
  std::string match = match_expression(query);
  if (match.empty() || groups.empty()) return {};
  std::string sql = target == Target::kEdges
                        ? "SELECT e.uuid, bm25(edge_fts) FROM edge_fts JOIN edges e ON e.id = edge_fts.rowid "
                          "WHERE edge_fts MATCH ? AND e.group_id IN (" + placeholders(groups.size()) +
                              ") ORDER BY bm25(edge_fts) LIMIT ?"
                        : "SELECT n.uuid, bm25(node_fts) FROM node_fts JOIN entities n ON n.id = node_fts.rowid "
                          "WHERE node_fts MATCH ? AND n.group_id IN (" + placeholders(groups.size()) +
                              ") ORDER BY bm25(node_fts) LIMIT ?";
  std::lock_guard lock(mutex_);
  Statement s(db_.get(), sql);
  // With two groups, parameter 1 is the match, 2 and 3 are the groups and 4 is the limit.
  int i = 1;
  s.bind(i++, match);
  for (const auto& g : groups) s.bind(i++, g);
  s.bind(i, static_cast<int64_t>(limit));
  // SQLite's bm25 is lower for better matches, so ascending order puts the best first; the sign is
  // flipped to make a higher score better, as in nearest.
  std::vector<Hit> hits;
  while (s.step() == SQLITE_ROW) hits.push_back({s.text(0), -s.real(1)});
  return hits;
}

// Exact search: every vector of the groups is scored, then only the best `limit` are sorted. With
// fewer hits than `limit`, all are returned.
std::vector<Hit> Store::nearest(Target target, const std::vector<std::string>& groups, const std::vector<float>& query,
                                size_t limit) {
  std::vector<Hit> hits;
  for (const auto& group : groups) score_group(target, group, query, hits);
  size_t keep = std::min(limit, hits.size());
  std::partial_sort(hits.begin(), hits.begin() + static_cast<ptrdiff_t>(keep), hits.end(),
                    [](const Hit& a, const Hit& b) { return a.score > b.score; });
  hits.resize(keep);
  return hits;
}

uint64_t Store::bytes_of(const VectorList& list) {
  uint64_t bytes = 0;
  for (const auto& [uuid, v] : list) bytes += uuid.size() + v.size() * sizeof(float);
  return bytes;
}

// Appends a hit for every vector of the group, from the index if it is loaded there, else from the
// database, and then tries to keep what it loaded.
void Store::score_group(Target target, const std::string& group, const std::vector<float>& query,
                        std::vector<Hit>& hits) {
  const IndexKey key{static_cast<int>(target), group};
  uint64_t changes_before_load;
  {
    std::shared_lock read(index_mutex_);
    // An indexed group counts as complete: the database is not consulted, so a partial list would
    // hide vectors from searches.
    if (auto it = index_.find(key); it != index_.end()) {
      for (const auto& [uuid, v] : it->second) hits.push_back({uuid, cosine(query, v)});
      return;
    }
    auto changes = index_changes_.find(key);
    // No entry means 0, matching the 0 that operator[] creates in the check below.
    changes_before_load = changes == index_changes_.end() ? 0 : changes->second;
  }
  VectorList loaded;
  {
    std::lock_guard db(mutex_);
    loaded = load_vectors(target, group);
  }
  for (const auto& [uuid, v] : loaded) hits.push_back({uuid, cosine(query, v)});
  std::unique_lock write(index_mutex_);
  // A commit to this group in between may have added vectors the load did
  // not see: then the group stays unindexed until a later search loads it.
  const uint64_t bytes = bytes_of(loaded);
  // If the counter was 4 before the load and is 5 now, the list may be stale and is not kept.
  // Another search may also have indexed the group first, or the budget may be full; the hits
  // already gathered stand in each case.
  if (index_changes_[key] != changes_before_load || index_.contains(key) || index_bytes_ + bytes > index_budget_) return;
  index_bytes_ += bytes;
  index_.emplace(key, std::move(loaded));
}

// The caller must hold `mutex_`.
Store::VectorList Store::load_vectors(Target target, const std::string& group) {
  VectorList list;
  Statement s(db_.get(), "SELECT uuid, vector FROM embeddings WHERE kind = ? AND group_id = ?");
  s.bind(1, static_cast<int64_t>(target)).bind(2, group);
  while (s.step() == SQLITE_ROW) list.emplace_back(s.text(0), from_blob(s.blob(1)));
  return list;
}

// The caller must hold `index_mutex_` exclusively.
void Store::add_to_index(Target target, const std::string& group, const std::string& uuid, const std::vector<float>& v) {
  const IndexKey key{static_cast<int>(target), group};
  // Counted even when the group is not indexed: this is how a load in progress in score_group
  // learns of the commit.
  ++index_changes_[key];
  auto it = index_.find(key);
  if (it == index_.end()) return;  // not loaded yet: a later search loads it whole
  for (auto& [known, vector] : it->second) {
    // A known uuid is an entity upserted again, or a vector that a search loaded after the
    // transaction but before this call; replacing it avoids a duplicate hit.
    if (known == uuid) {
      vector = v;
      return;
    }
  }
  if (index_bytes_ + v.size() * sizeof(float) > index_budget_) {
    index_bytes_ -= bytes_of(it->second);
    index_.erase(it);  // grown past the budget: fall back to disk for this group
    return;
  }
  index_bytes_ += uuid.size() + v.size() * sizeof(float);
  it->second.emplace_back(uuid, v);
}

// Once the file reaches this many pages, inserts that need more space fail with a "full" error.
// SQLite does not set the limit below the current size.
void Store::limit_pages(uint64_t pages) {
  std::lock_guard lock(mutex_);
  (void)exec(db_.get(), fmt::format("PRAGMA max_page_count = {}", pages).c_str());
}

std::optional<std::string> Store::load_config() {
  std::lock_guard lock(mutex_);
  Statement s(db_.get(), "SELECT value FROM config WHERE key = 'llm'");
  if (s.step() != SQLITE_ROW) return std::nullopt;
  return s.blob(0);
}

// One row under a fixed key, so each save replaces the previous blob.
std::expected<void, std::string> Store::save_config(const std::string& blob) {
  std::lock_guard lock(mutex_);
  Statement s(db_.get(), "INSERT OR REPLACE INTO config(key, value) VALUES('llm', ?)");
  s.bind_blob(1, blob.data(), blob.size());
  if (s.step() != SQLITE_DONE) return std::unexpected(errmsg(db_.get()));
  return {};
}

Store::Totals Store::totals() {
  std::lock_guard lock(mutex_);
  Totals t;
  // One statement gives all five counts from the same state. Failed episodes are only in the
  // first: 10 in total, 7 committed and 1 queued leave 2 failed.
  Statement s(db_.get(),
              "SELECT (SELECT count(*) FROM episodes), (SELECT count(*) FROM episodes WHERE state = 1), "
              "(SELECT count(*) FROM episodes WHERE state = 0), (SELECT count(*) FROM entities), "
              "(SELECT count(*) FROM edges)");
  if (s.step() == SQLITE_ROW) t = {s.integer(0), s.integer(1), s.integer(2), s.integer(3), s.integer(4)};
  return t;
}

}  // namespace refnode
