// The reference node's storage, configuration and enrichment, on real
// SQLite files and a real HTTP provider.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "embedder.h"
#include "enrichment.h"
#include "fakes/tiny_http.h"
#include "service.h"
#include "store.h"
#include "stub/llm_stub.h"
#include "util/loopback.h"
#include "support/eventually.h"
#include "support/test_dir.h"

namespace refnode {
namespace {

namespace fs = std::filesystem;
namespace v1 = vantorel::v1;
using kestrova::testing::eventually;
using std::chrono::milliseconds;

// Exercises the store, the enricher and the configuration state against one on-disk directory,
// which a test may open twice to see what outlived the first opening. An added episode starts out
// queued; a commit, made directly with a hand-built extraction or by an enricher after asking its
// provider, turns it into a counted episode with searchable entities and edges, while a failure
// only takes it off the queue. The enricher works in the background, so tests wait on the store's
// counts or queue before checking. It borrows the store and the provider, hence the inner scopes
// that end it before either goes away.
class StoreTest : public kestrova::testing::TestDirFixture {
 protected:
  std::unique_ptr<Store> open() {
    auto store = Store::open(dir_, 8 << 20);
    EXPECT_TRUE(store) << store.error();
    // The pointer has to be moved out of the result, since a unique_ptr cannot be copied.
    return std::move(*store);
  }
  // Builds what a provider's answer would yield, without a provider. An entity is embedded from
  // its name, a space and its summary, an edge from "REL " and its fact, each in 64 dimensions; a
  // query vector built from the same text in the same size therefore lands on the stored one.
  static Extraction extraction(std::vector<std::pair<std::string, std::string>> entities,
                               std::vector<std::tuple<std::string, std::string, std::string>> edges) {
    Extraction x;
    for (auto& [name, summary] : entities) x.entities.push_back({name, "Thing", summary, embed(name + " " + summary, 64)});
    for (auto& [fact, from, to] : edges) x.edges.push_back({"REL", fact, from, to, embed("REL " + fact, 64)});
    return x;
  }
  // A count that fails becomes -1, which equals no expected number and satisfies no wait, so an
  // error cannot pass for an empty group.
  static int64_t count(Store& s, const std::string& label, const std::string& group) {
    return s.count(label, "group_id", group).value_or(-1);
  }
  // Waits until `group` has `n` committed episodes.
  static bool wait_committed(Store& s, const std::string& group, int64_t n) {
    return eventually([&] { return count(s, "Episodic", group) >= n; });
  }
  // Waits until no episode is queued: each has been committed or failed.
  static bool wait_settled(Store& s) {
    return eventually([&] { return s.queued_episodes().empty(); });
  }
};

TEST_F(StoreTest, SearchRanksMatchesAndKeepsGroupsApart) {
  auto store = open();
  // Both groups get episodes of the same name and text, so only the group id tells them apart.
  auto a = store->add_episode("g1", "s", "text", "t");
  auto b = store->add_episode("g2", "s", "text", "t");
  ASSERT_TRUE(store->commit(*a, extraction({{"Alice", "a cryptographer"}, {"Bob", "a baker of bread"}},
                                           {{"Alice works with Bob on ciphers", "Alice", "Bob"},
                                            {"Bob sells bread to Alice", "Bob", "Alice"}})));
  ASSERT_TRUE(store->commit(*b, extraction({{"Carol", "a cipher expert"}}, {})));

  // The question mark is not part of the term: only the edge about ciphers matches.
  auto edges = store->full_text(Target::kEdges, {"g1"}, "ciphers?", 10);
  ASSERT_EQ(edges.size(), 1u);
  // One matching word is enough: the edge "Bob sells bread to Alice" is found although "baker" is
  // not in it.
  auto bread = store->full_text(Target::kEdges, {"g1"}, "bread baker", 10);
  ASSERT_EQ(bread.size(), 1u);
  EXPECT_NE(bread[0].uuid, edges[0].uuid);

  auto nodes = store->full_text(Target::kNodes, {"g1", "g2"}, "cipher cryptographer", 10);
  ASSERT_EQ(nodes.size(), 2u);  // Alice (cryptographer) and Carol (cipher)
  EXPECT_TRUE(store->full_text(Target::kNodes, {"g2"}, "baker", 10).empty());
  // Quotes and operators in a query are plain text to the search; here they match nothing and
  // raise no error.
  EXPECT_TRUE(store->full_text(Target::kNodes, {"g1"}, "\" OR 1=1 --", 10).empty());

  // The query repeats Bob's embedded text, name and summary, so the score must be close to 1.
  auto near = store->nearest(Target::kNodes, {"g1"}, embed("Bob a baker of bread", 64), 1);
  ASSERT_EQ(near.size(), 1u);
  EXPECT_GT(near[0].score, 0.99);
  // With a limit above the group's size, both nodes come back however unlike the query they are.
  EXPECT_EQ(store->nearest(Target::kNodes, {"g1"}, embed("x", 64), 10).size(), 2u);
  EXPECT_EQ(store->nearest(Target::kEdges, {"g1", "g2"}, embed("x", 64), 10).size(), 2u);
}

// Searches scoring the index without a pause (each under its read lock)
// keep a commit waiting for the index; a count must still be answered.
TEST_F(StoreTest, SearchesDoNotHoldUpCounts) {
  auto opened = Store::open(dir_, 256 << 20);
  ASSERT_TRUE(opened) << opened.error();
  Store& store = **opened;
  // 40 batches of 250 entities give 10,000 vectors of 512 floats, about 20 MB to score, so that a
  // search takes long enough for four threads to overlap.
  constexpr size_t kDimensions = 512;
  for (int batch = 0; batch < 40; ++batch) {
    auto episode = store.add_episode("g", "s", "text", "t");
    Extraction x;
    for (int i = 0; i < 250; ++i) {
      // The number runs on across batches, E0 to E9999. Entities are upserted by name, so a
      // repeated name would shrink the index.
      x.entities.push_back({"E" + std::to_string(batch * 250 + i), "Thing", "", embed(std::to_string(i), kDimensions)});
    }
    ASSERT_TRUE(store.commit(*episode, x));
  }
  const std::vector<float> query = embed("q", kDimensions);
  ASSERT_EQ(store.nearest(Target::kNodes, {"g"}, query, 5).size(), 5u);  // the group is indexed now

  std::atomic<bool> stop{false};
  std::vector<std::thread> searchers;
  for (int i = 0; i < 4; ++i) {
    searchers.emplace_back([&] {
      while (!stop) (void)store.nearest(Target::kNodes, {"g"}, query, 5);
    });
  }
  // The only thing that stops the searchers while a count waits: a count
  // held up for good fails the test instead of hanging it.
  std::thread watchdog([&] {
    // Returns early once the main thread sets the flag, so a passing test does not sit out the
    // full wait.
    eventually([&] { return stop.load(); });
    stop = true;
  });
  auto late = store.add_episode("g", "s", "late", "t");
  std::thread committer([&] { EXPECT_TRUE(store.commit(*late, extraction({{"Late", "x"}}, {}))); });
  // Counts until one sees the late episode: its transaction is written, and
  // from there the commit waits for the index while the searches run.
  std::expected<int64_t, std::string> counted = 0;
  do {
    counted = store.count("Episodic", "group_id", "g");
  } while (counted && *counted < 41 && !stop);
  // One atomic step both stops the searchers and tells who came first: a flag already set means
  // the watchdog had to step in.
  const bool answered_while_searching = !stop.exchange(true);
  // The searchers go first, because the commit may be waiting for them to release the index. No
  // fatal assertion may stand between starting the threads and these joins: returning early would
  // destroy a joinable thread and terminate the process.
  for (auto& t : searchers) t.join();
  committer.join();
  watchdog.join();
  EXPECT_TRUE(counted) << counted.error();
  EXPECT_TRUE(answered_while_searching) << "the count waited for the searches to stop";
}

TEST_F(StoreTest, EntitiesAreUpsertedPerGroupAndName) {
  auto store = open();
  for (int i = 0; i < 3; ++i) {
    auto e = store->add_episode("g", "s", "text", "t");
    ASSERT_TRUE(store->commit(*e, extraction({{"Entity_A", "summary " + std::to_string(i)}}, {})));
  }
  EXPECT_EQ(count(*store, "Entity", "g"), 1);
  EXPECT_EQ(count(*store, "Episodic", "g"), 3);
  // The text index is replaced along with the entity: one hit, not one for each of the three
  // summaries.
  EXPECT_EQ(store->full_text(Target::kNodes, {"g"}, "summary", 10).size(), 1u);
  // An unknown label is an error rather than a count of zero.
  EXPECT_FALSE(store->count("Person", std::nullopt, std::nullopt));
  EXPECT_EQ(store->count("Entity", "secret", "x").error(), "unsupported property Entity.secret");
}

TEST_F(StoreTest, QueuedEpisodesSurviveARestartAndAreEnriched) {
  {
    // The scope closes the first store before the same directory is opened again.
    auto store = open();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(store->add_episode("g", "s", "episode " + std::to_string(i), "t"));
  }
  auto store = open();
  auto queued = store->queued_episodes();
  ASSERT_EQ(queued.size(), 5u);
  // A queued episode is not counted until it is committed.
  EXPECT_EQ(count(*store, "Episodic", "g"), 0);

  auto stub = kestrova::LlmStub::start();
  ASSERT_TRUE(stub);
  EnrichTarget target{{stub->url(), "kestrova-model"}, 384};
  {
    Enricher enricher(*store, [&] { return std::optional(target); }, 2);
    // The queue on disk is handed over explicitly: the test reads the ids from the reopened store
    // and enqueues each one.
    for (int64_t id : queued) enricher.enqueue(id);
    ASSERT_TRUE(wait_committed(*store, "g", 5));
  }
  // Five episodes share two entities, merged by name, while their five edges below stay separate.
  EXPECT_EQ(count(*store, "Entity", "g"), 2);
  EXPECT_TRUE(store->queued_episodes().empty());
  EXPECT_EQ(store->nearest(Target::kEdges, {"g"}, embed("Entity_A affiliated", 384), 20).size(), 5u);
}

TEST_F(StoreTest, MalformedReplyFailsTheEpisodeOnly) {
  auto store = open();
  // The envelope is a well-formed chat completion; only the content inside it is not JSON, so the
  // failure comes from reading the extraction.
  kestrova::testing::TinyHttp provider(
      R"({"choices":[{"message":{"role":"assistant","content":"this is not JSON"}}]})");
  auto bad = store->add_episode("g", "s", "one", "t");
  {
    Enricher enricher(*store, [&] { return std::optional(EnrichTarget{{provider.base_url(), "m"}, 8}); }, 1);
    enricher.enqueue(bad->id);
    // Until the episode is settled, not merely asked about: stopping the
    // enricher mid-answer would leave it queued.
    EXPECT_TRUE(wait_settled(*store));
  }
  EXPECT_EQ(provider.requests(), 1);
  EXPECT_TRUE(store->queued_episodes().empty());  // failed, not queued again
  EXPECT_EQ(count(*store, "Episodic", "g"), 0);
}

TEST_F(StoreTest, PermanentProviderErrorsFailTheEpisodeAtOnce) {
  struct Case {
    const char* what;
    std::string body;
    int status;
  };
  // The last body is 5 MiB of spaces, which JSON permits, before an empty object: its length sets
  // it apart from the other replies.
  const Case cases[] = {
      {"a 4xx answer", R"({"error":"no such model"})", 404},
      {"a reply that is not JSON", "<html>busy</html>", 200},
      {"a reply without choices", R"({"object":"chat.completion"})", 200},
      {"a reply over the size limit", std::string(5 << 20, ' ') + "{}", 200},
  };
  auto store = open();
  for (const Case& c : cases) {
    // A fresh provider for each case starts the request count at zero, so the check for exactly
    // one request shows that nothing was retried.
    kestrova::testing::TinyHttp provider(c.body, c.status);
    auto episode = store->add_episode("g", "s", c.what, "t");
    ASSERT_TRUE(episode);
    {
      Enricher enricher(*store, [&] { return std::optional(EnrichTarget{{provider.base_url(), "m"}, 8}); }, 1);
      enricher.enqueue(episode->id);
      EXPECT_TRUE(wait_settled(*store)) << c.what;
    }
    EXPECT_TRUE(store->queued_episodes().empty()) << c.what << ": failed for good, not queued again";
    EXPECT_EQ(provider.requests(), 1) << c.what;
  }
  EXPECT_EQ(count(*store, "Episodic", "g"), 0);
}

TEST_F(StoreTest, StoppingAbandonsAProviderThatNeverAnswers) {
  // A provider that takes the request and never answers it.
  auto silent = kestrova::bind_loopback(4);
  ASSERT_TRUE(silent) << silent.error();
  const std::string url = "http://127.0.0.1:" + std::to_string(silent->port) + "/v1";
  // Waiting the request out would take this long at least.
  const ChatLimits limits{.total = std::chrono::seconds(120), .attempts = 1};

  auto store = open();
  auto episode = store->add_episode("g", "s", "waiting", "t");
  // Declared outside the scope because the enricher stops at the closing brace, and the time is
  // read after that.
  auto start = std::chrono::steady_clock::now();
  {
    kestrova::UniqueFd request;  // open until the enricher has stopped
    Enricher enricher(*store, [&] { return std::optional(EnrichTarget{{url, "m"}, 8}); }, 1, limits);
    enricher.enqueue(episode->id);
    pollfd arriving{silent->fd.get(), POLLIN, 0};
    // poll returns 1 once a connection is waiting and 0 on timeout, so a request that never comes
    // fails the test instead of blocking accept.
    ASSERT_EQ(::poll(&arriving, 1, milliseconds(kestrova::testing::kPatience).count()), 1) << "no request came";
    request = kestrova::UniqueFd(::accept4(silent->fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // The request's head has arrived: the enricher is waiting for the answer.
    std::string head;
    char buffer[4096];
    // The head may arrive in pieces; reading goes on until its blank line, or until the peer
    // closes or an error occurs.
    for (ssize_t n; head.find("\r\n\r\n") == std::string::npos && (n = ::recv(request.get(), buffer, sizeof buffer, 0)) > 0;) {
      head.append(buffer, n);
    }
    ASSERT_NE(head.find("\r\n\r\n"), std::string::npos) << head;
    // Restarted here so that only the enricher's shutdown is measured.
    start = std::chrono::steady_clock::now();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, limits.total) << "the stop waited for the provider";
  EXPECT_EQ(store->queued_episodes().size(), 1u) << "left for the next start";
}

TEST_F(StoreTest, AFullDiskFailsTheEpisodeVisibly) {
  auto store = open();
  auto stub = kestrova::LlmStub::start();
  ASSERT_TRUE(stub);
  std::vector<int64_t> ids;
  // All 60 are added before the cap is set, so that it can only hit the commits.
  for (int i = 0; i < 60; ++i) ids.push_back(store->add_episode("g", "s", "episode " + std::to_string(i), "t")->id);
  // No more pages than the database has now: commits fill what is left, then fail.
  store->limit_pages(1);
  {
    Enricher enricher(*store, [&] { return std::optional(EnrichTarget{{stub->url(), "kestrova-model"}, 64}); }, 2);
    for (int64_t id : ids) enricher.enqueue(id);
    EXPECT_TRUE(wait_settled(*store));
  }
  // Each acknowledged episode ended committed or failed, none stuck in the queue.
  EXPECT_TRUE(store->queued_episodes().empty());
  Store::Totals totals = store->totals();
  // Failed episodes stay in the total: 60 are known, none queued, and fewer than 60 committed, so
  // the rest failed.
  EXPECT_EQ(totals.episodes, 60);
  EXPECT_EQ(totals.queued, 0);
  EXPECT_LT(totals.committed, 60) << "the cap never bit";
}

TEST(ParseExtraction, Cases) {
  EXPECT_TRUE(parse_extraction(std::string(kestrova::kExtractionJson)));
  auto x = parse_extraction(std::string(kestrova::kExtractionJson));
  // Fatal, because the next line indexes the second entity.
  ASSERT_EQ(x->entities.size(), 2u);
  EXPECT_EQ(x->entities[1].name, "Entity_B");
  ASSERT_EQ(x->edges.size(), 1u);
  EXPECT_EQ(x->edges[0].fact, "Entity_A is affiliated with Entity_B.");
  // Wrong top-level type, no JSON at all, entities that are not an array, an entity without a
  // name, and an edge that is not an object. Absent keys are fine: an empty object parses.
  for (const char* bad : {"", "[]", "not json", R"({"entities":{}})", R"({"entities":[{"summary":"x"}]})",
                          R"({"edges":[1]})"}) {
    EXPECT_FALSE(parse_extraction(bad)) << bad;
  }
  EXPECT_TRUE(parse_extraction("{}"));
}

TEST_F(StoreTest, ConfigurationVersionsAndPersists) {
  auto store = open();
  {
    LlmConfigState config(*store);
    v1::LlmConfigAck ack;
    v1::UpsertProviderRequest upsert;
    upsert.mutable_provider()->set_id("p");
    upsert.mutable_provider()->set_base_url("http://127.0.0.1:1/v1");
    ASSERT_TRUE(config.upsert_provider(upsert, &ack).ok());
    EXPECT_EQ(ack.version(), 1u);

    v1::AssignRoleRequest assign;
    assign.set_role("extractor");
    assign.set_provider_id("p");
    assign.set_model_id("m");
    assign.set_expected_version(1);
    ASSERT_TRUE(config.assign_role(assign, &ack).ok());
    EXPECT_EQ(ack.version(), 2u);
    // A stale version is refused; 0 means unconditional.
    grpc::Status stale = config.assign_role(assign, &ack);
    EXPECT_EQ(stale.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(stale.error_message(), "configuration version is 2, not 1");
    assign.set_expected_version(0);
    ASSERT_TRUE(config.assign_role(assign, &ack).ok());
    assign.set_provider_id("nobody");
    EXPECT_EQ(config.assign_role(assign, &ack).error_code(), grpc::StatusCode::NOT_FOUND);
    EXPECT_EQ(config.unassigned_role(), "reflexion");
  }
  LlmConfigState reopened(*store);
  // Three accepted changes: the provider, the assignment and its unconditional repeat, which
  // counts although it changes nothing. The two refused calls left the version alone.
  EXPECT_EQ(reopened.snapshot().version(), 3u);
  // The extractor's assignment is enough for a target, even with another role still open; no
  // dimension was configured, so it is 0.
  auto target = reopened.enrich_target();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->extractor.base_url, "http://127.0.0.1:1/v1");
  EXPECT_EQ(target->dim, 0u);
}

}  // namespace
}  // namespace refnode
