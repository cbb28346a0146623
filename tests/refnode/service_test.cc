// The reference node's services over gRPC, against what one request may ask.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include "embedder.h"
#include "enrichment.h"
#include "service.h"
#include "store.h"
#include "util/loopback.h"
#include "vantorel_codes.h"
#include "support/eventually.h"
#include "support/test_dir.h"

namespace refnode {
namespace {

namespace fs = std::filesystem;
namespace v1 = vantorel::v1;

// Runs the node's services behind a real gRPC server inside the test process and calls them
// through client stubs, so requests take the whole path of parsing, checking and answering.
// start() builds the store, the configuration, the enricher and the services in that order, each
// from the ones before, then the server and the stubs, and fills the store last. A derived fixture
// can override SetUp() and call start() with its own knobs.
class ServiceTest : public kestrova::testing::TestDirFixture {
 protected:
  void SetUp() override { start(); }
  // Serves a store holding one big group, the node worsened by `knobs`.
  void start(Knobs knobs = {}) {
    auto store = Store::open(dir_, 8 << 20);
    ASSERT_TRUE(store) << store.error();
    store_ = std::move(*store);
    config_ = std::make_unique<LlmConfigState>(*store_);
    v1::SetEmbedderRequest embedder;
    embedder.mutable_embedder()->set_kind(vantorel::codes::kLocalEmbedder);
    // The same 64 is passed to embed() for the entities and edges below; change them together.
    embedder.mutable_embedder()->set_dim(64);
    v1::LlmConfigAck ack;
    ASSERT_TRUE(config_->set_embedder(embedder, &ack).ok());
    // The callback offers no target; the entities and edges in the group come from the commit()
    // calls below.
    enricher_ = std::make_unique<Enricher>(*store_, [] { return std::optional<EnrichTarget>(); }, 1);
    const auto now = std::chrono::steady_clock::now();
    // Both times of the gate are the present moment, so neither lies ahead when the first call
    // arrives.
    services_ = std::make_unique<NodeServices>(*store_, *config_, *enricher_, StartupGate{now, now}, knobs);
    grpc::ServerBuilder builder;
    int port = 0;
    // Port 0 asks for a free port. gRPC fills in `port` during BuildAndStart(), so the channel can
    // be created only after that.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    // The builder does not take ownership: the service objects must live until the server has shut
    // down.
    for (grpc::Service* s : services_->services()) builder.RegisterService(s);
    server_ = builder.BuildAndStart();
    channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
    query_ = v1::QueryService::NewStub(channel_);
    memory_ = v1::MemoryService::NewStub(channel_);

    // One group with a few hundred edges.
    for (int i = 0; i < 300; ++i) {
      auto episode = store_->add_episode("big", "s", "e" + std::to_string(i), "t");
      Extraction x;
      // Each round adds an entity of its own, A0 to A299, and an edge from it to the shared B.
      // Every edge has "near" in its text and the vector of "near", so both retrievers in search()
      // have something to find, and 300 edges are far more than the 20 results it asks for.
      x.entities = {{"A" + std::to_string(i), "T", "a", embed("a", 64)}, {"B", "T", "b", embed("b", 64)}};
      x.edges = {{"REL", "A is near B " + std::to_string(i), "A" + std::to_string(i), "B", embed("near", 64)}};
      ASSERT_TRUE(store_->commit(*episode, x));
    }
  }
  void TearDown() override {
    // The order matters. Shutdown() without a deadline waits for the calls still open, so held
    // answers are released first, or a test with a 60-second delay would sit it out here. The
    // services go before the enricher they were built from. The null checks cover a start() that
    // failed halfway.
    if (services_) services_->answer_held_now();
    if (server_) server_->Shutdown();
    services_.reset();
    enricher_.reset();
  }

  // Asks for up to 20 results from two retrievers, one by vector over the edges and one by full
  // text over their names and facts. The status is returned unchecked, since some callers expect a
  // refusal.
  grpc::Status search(const std::vector<std::string>& groups, const std::string& text, v1::SearchResponse* response) {
    v1::SearchRequest request;
    for (const auto& g : groups) request.add_group_ids(g);
    request.set_query(text);
    request.set_limit(20);
    auto* r = request.mutable_recipe()->add_retrievers();
    r->set_kind(vantorel::codes::kVectorRetriever);
    r->set_target(vantorel::codes::kTargetEdges);
    auto* f = request.mutable_recipe()->add_retrievers();
    f->set_kind(vantorel::codes::kFullTextRetriever);
    f->set_index("edge_name_and_fact");
    grpc::ClientContext context;
    return query_->Search(&context, request, response);
  }

  grpc::Status add_episode(const std::string& group) {
    v1::AddEpisodeRequest request;
    request.set_group_id(group);
    request.set_session_id("s");
    request.set_content("Entity_A met Entity_B");
    v1::AddEpisodeResponse response;
    grpc::ClientContext context;
    return memory_->AddEpisode(&context, request, &response);
  }

  // Declared before the objects built from it, so it is destroyed after them.
  std::unique_ptr<Store> store_;
  std::unique_ptr<LlmConfigState> config_;
  std::unique_ptr<Enricher> enricher_;
  std::unique_ptr<NodeServices> services_;
  // `method` ("/vantorel.v1.QueryService/ExecuteCypher") called with `bytes` as they are.
  grpc::Status raw_call(const std::string& method, const std::string& bytes) {
    // The generic stub sends the bytes without building a protobuf message, so a test can send
    // what the typed stubs would not produce.
    grpc::GenericStub stub(channel_);
    grpc::Slice slice(bytes);
    grpc::ByteBuffer request(&slice, 1), response;
    grpc::ClientContext context;
    // The promise turns the callback into a blocking call. The context and both buffers are locals
    // that gRPC uses until the callback runs, so the function must not return before get() does.
    std::promise<grpc::Status> done;
    stub.UnaryCall(&context, method, grpc::StubOptions(), &request, &response,
                   [&](grpc::Status status) { done.set_value(std::move(status)); });
    return done.get_future().get();
  }

  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<v1::QueryService::Stub> query_;
  std::unique_ptr<v1::MemoryService::Stub> memory_;
};

TEST_F(ServiceTest, ARepeatedGroupIsSearchedOnce) {
  v1::SearchResponse once, repeated;
  ASSERT_TRUE(search({"big"}, "near", &once).ok());
  // 3000 names of one group are one group: within the limit of 64 groups,
  // and answered as the one search.
  grpc::Status status = search(std::vector<std::string>(3000, "big"), "near", &repeated);
  ASSERT_TRUE(status.ok()) << status.error_message();
  ASSERT_EQ(repeated.results_size(), once.results_size());
  // Counting the group more than once could repeat results or shift their ranks; equal ids at
  // equal positions rule out both.
  for (int i = 0; i < once.results_size(); ++i) EXPECT_EQ(repeated.results(i).uuid(), once.results(i).uuid());
}

TEST_F(ServiceTest, RequestsBeyondTheLimitsAreInvalid) {
  std::vector<std::string> many_groups;
  for (int i = 0; i < 65; ++i) many_groups.push_back("g" + std::to_string(i));
  std::string many_words;
  // The 65 words take 250 bytes with their blanks, far below 4096, so only the limit on words can
  // refuse them.
  for (int i = 0; i < 65; ++i) many_words += "w" + std::to_string(i) + " ";
  struct Case {
    const char* what;
    std::vector<std::string> groups;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"65 groups", many_groups, "near", "a search may name at most 64 groups"},
      {"4097 bytes", {"big"}, std::string(4097, 'x'), "a search query may have at most 4096 bytes and 64 words"},
      {"65 words", {"big"}, many_words, "a search query may have at most 4096 bytes and 64 words"},
  };
  for (const Case& c : cases) {
    v1::SearchResponse response;
    grpc::Status status = search(c.groups, c.text, &response);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << c.what;
    EXPECT_EQ(status.error_message(), c.message) << c.what;
  }
  v1::SearchResponse response;
  // One word of 4000 bytes is accepted, which shows that the refusals above come from the limits
  // and not from the odd text.
  EXPECT_TRUE(search({"big"}, std::string(4000, 'x'), &response).ok()) << "within the limits";

  v1::CypherRequest cypher;
  // 1 << 20 is 1048576 bytes. The parser's own message about the length comes back to the client
  // behind the prefix "unsupported query: ".
  cypher.set_query(std::string(1 << 20, '('));
  v1::CypherResponse rows;
  grpc::ClientContext context;
  grpc::Status status = query_->ExecuteCypher(&context, cypher, &rows);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(status.error_message(), "unsupported query: query of 1048576 bytes; at most 4096 are accepted");
}

TEST_F(ServiceTest, TextThatIsNotUtf8IsInvalid) {
  // One bad field at a time: first the group, then the session. The byte FF never occurs in UTF-8,
  // and C0 AF is an overlong form of "/", which a decoder must refuse although its bits give a
  // character.
  for (auto [group, session] : {std::pair<std::string, std::string>{"g\xff", "s"}, {"g", "s\xc0\xaf"}}) {
    v1::AddEpisodeRequest request;
    request.set_group_id(group);
    request.set_session_id(session);
    request.set_content("text");
    v1::AddEpisodeResponse response;
    grpc::ClientContext context;
    grpc::Status status = memory_->AddEpisode(&context, request, &response);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << status.error_message();
  }
  v1::SearchResponse response;
  // ED A0 80 would encode a surrogate, which UTF-8 does not allow. One bad name is enough to
  // refuse the search, even beside a good group.
  EXPECT_EQ(search({"big", "\xed\xa0\x80"}, "near", &response).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  // Well-formed requests still go through the same path.
  v1::AddEpisodeRequest fine;
  fine.set_group_id("g");
  fine.set_content("text");
  v1::AddEpisodeResponse added;
  grpc::ClientContext context;
  ASSERT_TRUE(memory_->AddEpisode(&context, fine, &added).ok());
  EXPECT_FALSE(added.episode_uuid().empty());
  EXPECT_TRUE(search({"big"}, "near", &response).ok());
  EXPECT_GT(response.results_size(), 0);
}

TEST_F(ServiceTest, EveryMethodCallsMalformedRequestsInvalidByTheirReason) {
  const std::string methods[] = {
      "/vantorel.v1.QueryService/ExecuteCypher",     "/vantorel.v1.QueryService/Search",
      "/vantorel.v1.MemoryService/AddEpisode",       "/vantorel.v1.LlmConfigService/AssignRole",
      "/vantorel.v1.LlmConfigService/SetEmbedder",   "/vantorel.v1.LlmConfigService/GetLlmConfig",
      "/vantorel.v1.LlmConfigService/UpsertProvider", "/vantorel.v1.LlmConfigService/GetEmbedderStatus",
      "/vantorel.v1.AdminInspectService/GetPipelineStatus",
  };
  for (const std::string& method : methods) {
    // Each FF byte announces that another byte of the number follows, so the first field tag never
    // ends and no message type can be parsed from this.
    grpc::Status status = raw_call(method, "\xff\xff\xff\xff");
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << method;
    EXPECT_EQ(status.error_message(), "malformed request (not a protobuf message)") << method;
  }
  // A text field (the query, the provider's id, the role) that is not UTF-8.
  const std::pair<std::string, std::string> bad_text[] = {
      {"/vantorel.v1.QueryService/ExecuteCypher", std::string("\x0a\x01\xff")},
      {"/vantorel.v1.LlmConfigService/UpsertProvider", std::string("\x0a\x03\x0a\x01\xff")},
      {"/vantorel.v1.LlmConfigService/AssignRole", std::string("\x0a\x01\xff")},
  };
  for (const auto& [method, bytes] : bad_text) {
    grpc::Status status = raw_call(method, bytes);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << method;
    EXPECT_EQ(status.error_message(), "malformed request (text fields must be UTF-8)") << method;
  }
  // Zero bytes are a valid message with every field at its default. The success also shows that
  // raw_call() itself works.
  EXPECT_TRUE(raw_call("/vantorel.v1.AdminInspectService/GetPipelineStatus", "").ok());
}

// The knobs that make the node worse on purpose do what they say.
class KnobsTest : public ServiceTest {
 protected:
  void SetUp() override {}  // each test starts the node with its knobs
  // User and system time of all threads of this process. The server runs in the same process, so
  // time spent in its handlers is included.
  static double process_cpu_s() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  // This process's resident memory figure `name` ("VmHWM", "VmRSS") in MiB.
  static double memory_mb(const std::string& name) {
    // The file gives KiB, hence the division by 1024. The result is -1 when no line has that name.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(name + ":")) return std::stod(line.substr(name.size() + 1)) / 1024;
    }
    return -1;
  }
};

TEST_F(KnobsTest, IngestSpinBurnsCpuBeforeEachAnswer) {
  start({.ingest_spin = std::chrono::milliseconds(40)});
  const double before = process_cpu_s();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(add_episode("g").ok());
  // Five answers at 40 ms each make 0.2 s. Sleeping instead of spinning would pass on a clock but
  // not on CPU time.
  EXPECT_GE(process_cpu_s() - before, 0.2);
}

TEST_F(KnobsTest, SearchDelayHoldsEachAnswer) {
  start({.search_delay = std::chrono::milliseconds(60)});
  const auto start = std::chrono::steady_clock::now();
  v1::SearchResponse response;
  ASSERT_TRUE(search({"big"}, "near", &response).ok());
  // Only a lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
  EXPECT_GT(response.results_size(), 0);
}

// A held answer waits on a timer, not on one of gRPC's few handler threads,
// so other calls are answered meanwhile; a stopping node answers it at once.
TEST_F(KnobsTest, HeldSearchesDoNotStarveOtherCalls) {
  // Far longer than the test takes: every search is still held when the
  // count is answered, whatever the machine's speed.
  start({.search_delay = std::chrono::seconds(60)});
  constexpr int kSearches = 10;
  // What the calls' ends touch, kept by each of them: a check that gives up
  // leaves them out, ended only when the channel goes.
  struct Calls {
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<std::string> order;  // which call was answered when
    v1::SearchRequest request;
    std::vector<grpc::ClientContext> contexts = std::vector<grpc::ClientContext>(kSearches + 1);
    std::vector<v1::SearchResponse> responses = std::vector<v1::SearchResponse>(kSearches);
    std::vector<grpc::Status> statuses = std::vector<grpc::Status>(kSearches);
    v1::CypherRequest count;
    v1::CypherResponse rows;
    grpc::Status count_status;

    void note(std::string what) {
      std::lock_guard lock(mutex);
      order.push_back(std::move(what));
      answered.notify_all();
    }
    bool wait_for_answers(size_t n) {
      std::unique_lock lock(mutex);
      return answered.wait_for(lock, kestrova::testing::kPatience, [&] { return order.size() >= n; });
    }
  };
  auto calls = std::make_shared<Calls>();
  calls->request.add_group_ids("big");
  calls->request.set_query("near");
  calls->request.mutable_recipe()->add_retrievers()->set_kind(vantorel::codes::kVectorRetriever);
  const uint64_t before = services_->calls_served();
  for (int i = 0; i < kSearches; ++i) {
    query_->async()->Search(&calls->contexts[i], &calls->request, &calls->responses[i],
                            [calls, i](grpc::Status status) {
                              calls->statuses[i] = std::move(status);
                              calls->note("search");
                            });
  }
  // Every search has reached its handler.
  ASSERT_TRUE(kestrova::testing::eventually([&] { return services_->calls_served() >= before + kSearches; },
                                            std::chrono::milliseconds(1)));
  calls->count.set_query("MATCH (n:Episodic) RETURN count(*) AS c");
  query_->async()->ExecuteCypher(&calls->contexts[kSearches], &calls->count, &calls->rows, [calls](grpc::Status status) {
    calls->count_status = std::move(status);
    calls->note("count");
  });
  ASSERT_TRUE(calls->wait_for_answers(1));
  {
    std::lock_guard lock(calls->mutex);
    EXPECT_EQ(calls->order.front(), "count") << "the count waited behind a held search";
  }
  services_->answer_held_now();
  ASSERT_TRUE(calls->wait_for_answers(kSearches + 1));
  EXPECT_TRUE(calls->count_status.ok()) << calls->count_status.error_message();
  for (int i = 0; i < kSearches; ++i) {
    EXPECT_TRUE(calls->statuses[i].ok()) << calls->statuses[i].error_message();
    EXPECT_GT(calls->responses[i].results_size(), 0);
  }
}

TEST_F(KnobsTest, EveryTwoHundredthEpisodeSpikesAndGivesTheMemoryBack) {
  start({.spike_mb = 64});
  std::ofstream("/proc/self/clear_refs") << "5";
  const double base = memory_mb("VmHWM");
  for (uint64_t i = 1; i < kSpikeEvery; ++i) ASSERT_TRUE(add_episode("g").ok());
  EXPECT_LT(memory_mb("VmHWM"), base + 32) << "no spike before the 200th";
  ASSERT_TRUE(add_episode("g").ok());
  const double peak = memory_mb("VmHWM");
  EXPECT_GE(peak, base + 63);
  EXPECT_LT(memory_mb("VmRSS"), peak - 32) << "the spike was given back";
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's own count; g++ ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// The bytes the allocator has handed out and not had back. AddressSanitizer
// replaces malloc, and its mallinfo2 reads all zeros, so ask it directly.
size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;  // small blocks and those mapped on their own
#endif
}

// Each AddEpisode keeps its block on the heap, in a function named after
// the knob, until the services (the node) stop.
TEST_F(KnobsTest, RetainKbKeepsHeapPerEpisodeUntilStop) {
  start({.retain_kb = 1024});
  const size_t before = heap_in_use();
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(add_episode("g").ok());
  const size_t held = heap_in_use();
  EXPECT_GE(held, before + (8u << 20));
  services_->answer_held_now();
  server_->Shutdown();
  server_.reset();
  services_.reset();
  EXPECT_LT(heap_in_use(), held - (7u << 20)) << "freed at stop";
}

// An answer held back a minute by a knob must not keep a stopping node
// alive: it is answered at once.
// The node as kestrova runs it, in a process of its own, its log (on its
// standard output) in a file.
class NodeProcess {
 public:
  explicit NodeProcess(std::vector<std::string> knobs) {
    // The port is chosen here, not by the node, so that the channel below knows the address.
    listen_ = "127.0.0.1:" + std::to_string(kestrova::bind_loopback().value().port);
    std::vector<std::string> words = {REFNODE_BIN, "serve", "--data-dir", (temp_ / "data").string(), "--listen",
                                      listen_, "--leader-delay-ms", "0"};
    words.insert(words.end(), knobs.begin(), knobs.end());
    std::vector<char*> argv;
    // argv points into the strings of `words`, so `words` must not change from here until execv.
    // The null pointer ends the list.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // Built before the fork: the child of a program with threads should do no more than simple
    // system calls before exec, so it gets the path ready made.
    const std::string log = log_path().string();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Standard output alone goes to the file. If the file cannot be opened, the node still runs,
      // with the output it inherited.
      if (fd >= 0) ::dup2(fd, STDOUT_FILENO);
      ::execv(REFNODE_BIN, argv.data());
      ::_exit(127);
    }
    // Creating a channel does not connect it, so this may come before the node listens; serving()
    // does the waiting.
    channel_ = grpc::CreateChannel(listen_, grpc::InsecureChannelCredentials());
  }
  // Kills and reaps a node that a test left running, for instance after a failed ASSERT. After
  // stop() the id is -1 and nothing is left to do.
  ~NodeProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would signal and reap the same process a second time.
  NodeProcess(const NodeProcess&) = delete;
  NodeProcess& operator=(const NodeProcess&) = delete;

  bool serving() const {
    return pid_ > 0 && channel_->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(30));
  }
  std::shared_ptr<grpc::Channel> channel() const { return channel_; }
  pid_t pid() const { return pid_; }
  fs::path log_path() const { return temp_ / "node.log"; }

  // The process's CPU time so far, in clock ticks.
  int64_t cpu_ticks() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    // The command name stands in parentheses and may itself hold blanks or parentheses, so the
    // fields are counted from the last ")" and not from the start of the line.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th of them.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    int64_t ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
      if (i >= 12) ticks += std::stoll(field);
    }
    return ticks;
  }

  // Stops the node with SIGTERM; its wait status.
  int stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Marks the process as reaped, so the destructor does not signal an id the system may have
    // given to another process.
    pid_ = -1;
    return status;
  }

 private:
  const kestrova::testing::TestDir temp_;
  std::string listen_;
  pid_t pid_ = -1;
  std::shared_ptr<grpc::Channel> channel_;
};

// One AddEpisode with a generous deadline, from a thread of its own.
std::thread add_episode(const std::shared_ptr<grpc::Channel>& channel, grpc::Status& answer) {
  // The thread shares ownership of the channel but writes through a reference to `answer`: the
  // caller must join before reading it and before it goes out of scope.
  return std::thread([channel, &answer] {
    auto memory = v1::MemoryService::NewStub(channel);
    v1::AddEpisodeRequest request;
    request.set_group_id("g");
    request.set_session_id("s");
    request.set_content("held");
    v1::AddEpisodeResponse response;
    grpc::ClientContext context;
    // Bounds the join: without a deadline, a call that is never answered would hang the test.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    answer = memory->AddEpisode(&context, request, &response);
  });
}

// Episodes stored in the database under `dir`, read beside the node that
// owns it; -1 while it cannot be read.
int64_t stored_episodes(const fs::path& dir) {
  // The result of opening is not looked at here; a failure shows when the statement is prepared on
  // the handle.
  sqlite3* raw = nullptr;
  ::sqlite3_open_v2((dir / "refnode.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  Db db(raw);
  Statement count(db.get(), "SELECT count(*) FROM episodes");
  // A database or table not there yet, or a count that cannot be stepped, gives -1, so a caller
  // can simply poll until the number it expects appears.
  return count.ok() && count.step() == SQLITE_ROW ? count.integer(0) : -1;
}

TEST(NodeShutdown, AHeldAnswerDoesNotHoldTheStop) {
  const kestrova::testing::TestDir temp;
  const fs::path dir = temp / "data";
  const std::string listen = "127.0.0.1:" + std::to_string(kestrova::bind_loopback().value().port);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(REFNODE_BIN, REFNODE_BIN, "serve", "--data-dir", dir.c_str(), "--listen", listen.c_str(),
            "--leader-delay-ms", "0", "--ingest-delay-ms", "60000", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // A failed fork gives -1, which must not reach kill() below, where it would mean every process
  // this user may signal.
  ASSERT_GT(pid, 0);
  auto channel = grpc::CreateChannel(listen, grpc::InsecureChannelCredentials());
  const bool connected = channel->WaitForConnected(std::chrono::system_clock::now() + kestrova::testing::kPatience);
  // Not fatal, so that the node is still stopped and reaped and the thread joined when the
  // connection fails.
  EXPECT_TRUE(connected);
  auto memory = v1::MemoryService::NewStub(channel);
  grpc::Status answer;
  std::thread call([&] {
    v1::AddEpisodeRequest request;
    request.set_group_id("g");
    v1::AddEpisodeResponse response;
    grpc::ClientContext context;
    // Keeps the join below from waiting forever should the node never answer.
    context.set_deadline(std::chrono::system_clock::now() + kestrova::testing::kPatience);
    answer = memory->AddEpisode(&context, request, &response);
  });
  // The episode is stored, so its handler has run: the answer is held for a
  // minute, or given at once should the stop come first.
  EXPECT_TRUE(connected && kestrova::testing::eventually([&] { return stored_episodes(dir) == 1; }));
  // A stop that waited for the held answer would end at the node's own
  // limit with status 1; one that dropped it would fail the call.
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The thread writes `answer`, so it is joined before that is read.
  call.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(answer.ok()) << answer.error_message();
}

TEST(NodeShutdown, AHandlerThatDoesNotReturnEndsAtTheLimit) {
  // Ten seconds of CPU in the handler, far beyond the limit.
  NodeProcess node({"--ingest-spin-us", "10000000", "--shutdown-limit-ms", "200"});
  // The one ASSERT stands before the thread is started, since returning past a std::thread not yet
  // joined would end the whole program.
  ASSERT_TRUE(node.serving());
  // Taken before the call, so that the CPU time of starting up is not mistaken for the spinning
  // handler.
  const int64_t idle = node.cpu_ticks();
  grpc::Status answer;
  std::thread call = add_episode(node.channel(), answer);
  // An idle node spends no such CPU time: the handler is spinning.
  EXPECT_TRUE(kestrova::testing::eventually([&] { return node.cpu_ticks() >= idle + 20; }));
  const int status = node.stop();
  call.join();
  // Status 1 marks a stop cut off at the limit, where an orderly one ends with 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  // Read after the node has been reaped, so the log is complete; the directory it lies in is
  // removed only with `node`.
  std::ifstream log(node.log_path());
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("still stopping after 200 ms; leaving now\n"), std::string::npos) << text;
  // The node left while the handler was still at work, so the client must see a failed call and
  // not a success.
  EXPECT_FALSE(answer.ok());
}

}  // namespace
}  // namespace refnode
