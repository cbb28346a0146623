// A fake memory node executable for end-to-end runs. It takes the node's
// command line, serves the four services from the in-process fake, and
// behaves as KESTROVA_FAKE_MODE asks (see kModes). Every process appends what
// it saw (arguments, budget, descriptors, calls, the groups and sessions of
// episodes, the groups, texts and first index of searches) to
// <data-dir>/fake-node.record.
#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fakes/fake_node.h"
#include "util/loopback.h"
#include "vantorel.pb.h"
#include "vantorel_codes.h"

namespace {

namespace v1 = vantorel::v1;

// The values carry no order or number that matters. A mode is reached by its name in kModes, so a
// new enumerator needs an entry there before a run can select it. Some modes act in main before a
// server exists, the others inside the handlers of install_services.
enum class Mode {
  kNormal, kUnavailableFirst, kRejectConfig, kFailIngest, kCrashIngest, kStall, kFloatCount, kNoRelaunch,
  kIgnoreTerm, kNeverListen, kHangIngest, kCrashSearch, kExitOnRelaunch, kCreep, kUnreadyRelaunch, kRejectCount,
  kNegativeCount, kHugeCount, kCrashCount, kSlowCrashCount, kNothingCommitted, kAlwaysUnavailable, kSlowStop, kForkServe, kDaemonize,
  kLingerOnStop, kBurnAndSpike, kHugeSearchReply, kHugeConfigReply, kHangCount, kHangSearch,
  kHangLoad, kSlowLoad, kNegativeEntities, kLeastEntities, kGrowWhenServing, kLoseDataOnRelaunch,
};

struct ModeEntry {
  std::string_view name;
  Mode mode;
  std::string_view what;
};

// Searched from the top by mode_from_environment, where the first equal name wins, so names must
// stay unique.
constexpr ModeEntry kModes[] = {
    {"normal", Mode::kNormal, "counts episodes per group, 20 hits per search"},
    {"unavailable-first", Mode::kUnavailableFirst, "the calls kestrova retries answer Unavailable once first"},
    {"reject-config", Mode::kRejectConfig, "UpsertProvider always fails"},
    {"fail-ingest", Mode::kFailIngest, "AddEpisode answers InvalidArgument"},
    {"crash-ingest", Mode::kCrashIngest, "the process dies at the third AddEpisode"},
    {"stall", Mode::kStall, "committed counts stay at 5"},
    {"float-count", Mode::kFloatCount, "counts come back as floats (n + 0.9)"},
    {"no-relaunch", Mode::kNoRelaunch, "deletes its own executable when told to stop"},
    {"ignore-term", Mode::kIgnoreTerm, "ignores SIGTERM"},
    {"never-listen", Mode::kNeverListen, "never opens its port"},
    {"hang-ingest", Mode::kHangIngest, "stops itself (SIGSTOP) at the third AddEpisode"},
    {"crash-search", Mode::kCrashSearch, "the process dies at the third Search"},
    {"exit-on-relaunch", Mode::kExitOnRelaunch, "a relaunched process exits with status 3 at once"},
    {"creep", Mode::kCreep, "committed counts grow by one per count query, up to 30 a group, which a relaunched process has"},
    {"unready-relaunch", Mode::kUnreadyRelaunch, "a relaunched process fails every readiness probe"},
    {"reject-count", Mode::kRejectCount, "the grouped count queries answer InvalidArgument"},
    {"negative-count", Mode::kNegativeCount, "the committed count of a group is -5"},
    {"huge-count", Mode::kHugeCount, "the committed count of every group is INT64_MAX"},
    {"crash-count", Mode::kCrashCount, "the process dies at the third grouped count query"},
    {"slow-crash-count", Mode::kSlowCrashCount,
     "at the third grouped count query the process shuts its sockets, and dies 200 ms later"},
    {"nothing-committed", Mode::kNothingCommitted, "the committed count of every group is 0"},
    {"always-unavailable", Mode::kAlwaysUnavailable, "every AddEpisode, ExecuteCypher and Search answers Unavailable"},
    {"slow-stop", Mode::kSlowStop, "never opens its port, and takes a second to stop after SIGTERM"},
    {"fork-serve", Mode::kForkServe, "forks at once: the child serves, the launched process idles"},
    {"daemonize", Mode::kDaemonize, "forks at once into a new session and the launched process exits 0"},
    {"linger-on-stop", Mode::kLingerOnStop, "when stopped, leaves a process in a new session holding the port for 3 s"},
    {"burn-and-spike", Mode::kBurnAndSpike, "each AddEpisode burns 20 ms of CPU; the third also holds 64 MiB for 50 ms"},
    {"huge-search-reply", Mode::kHugeSearchReply, "every Search answers 160 MiB of results"},
    {"huge-config-reply", Mode::kHugeConfigReply, "GetLlmConfig answers 100 MiB of providers"},
    {"hang-count", Mode::kHangCount, "stops itself (SIGSTOP) at the first grouped count query"},
    {"hang-search", Mode::kHangSearch, "stops itself (SIGSTOP) at the third Search"},
    {"hang-load", Mode::kHangLoad, "stops itself (SIGSTOP) at the 30th Search (the load's tenth after 20 queries)"},
    {"slow-load", Mode::kSlowLoad, "each Search after the 20th (the load's, after 20 queries) takes 150 ms"},
    {"negative-entities", Mode::kNegativeEntities, "the entity count of kestrova-g1 is -3"},
    {"least-entities", Mode::kLeastEntities, "the entity count of every group is INT64_MIN"},
    {"grow-when-serving", Mode::kGrowWhenServing,
     "a relaunched process fails the readiness probe for 300 ms, then holds 64 MiB more from its first answer on"},
    {"lose-data-on-relaunch", Mode::kLoseDataOnRelaunch, "a relaunched process starts with no episodes"},
};

// The mode KESTROVA_FAKE_MODE names ("normal" when unset); none for a name
// not in the table.
std::optional<Mode> mode_from_environment() {
  const char* name = std::getenv("KESTROVA_FAKE_MODE");
  if (name == nullptr) return Mode::kNormal;
  for (const ModeEntry& entry : kModes) {
    // The comparison is exact and case-sensitive. A misspelt mode yields nullopt, and main then
    // exits with status 2 instead of quietly running as "normal".
    if (entry.name == name) return entry.mode;
  }
  return std::nullopt;
}
using kestrova::testing::Answer;
using kestrova::testing::fail;
using kestrova::testing::FakeNode;
using kestrova::testing::reply;

// Set during static initialisation, before main, and inherited across fork. The 300 ms of
// grow-when-serving therefore count from process start, not from the moment the port opens.
const auto g_started = std::chrono::steady_clock::now();
std::mutex g_record_mutex;
std::string g_record_path;

// Opens, appends and closes the file for each line, so a line is already handed to the system when
// a mode aborts or stops the process right after it. The mutex keeps lines from concurrent
// handlers whole. g_record_path must be set first, and the first call creates the file that marks
// later starts as relaunches.
void record(const std::string& line) {
  std::lock_guard lock(g_record_mutex);
  std::ofstream(g_record_path, std::ios::app) << line << "\n";
}

std::string open_descriptors() {
  std::string list;
  DIR* dir = ::opendir("/proc/self/fd");
  std::vector<int> fds;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') fds.push_back(std::atoi(entry->d_name));
  }
  // Listing the directory opens a descriptor of its own, which would show up in the list. Its
  // number has to be read before closedir, after which the handle is no longer valid.
  int own = ::dirfd(dir);
  ::closedir(dir);
  // The directory gives no useful order. Sorted as numbers, 10 comes after 9, and the result reads
  // like "0 1 2 " with a trailing space.
  std::sort(fds.begin(), fds.end());
  for (int fd : fds) {
    if (fd != own) list += std::to_string(fd) + " ";
  }
  return list;
}

// A node's death as a loaded machine can show it: its connections refused
// a while before the process is gone and can be reaped.
[[noreturn]] void die_slowly() {
  // Goes through every descriptor without asking which are sockets: shutdown on a file or pipe
  // merely fails and changes nothing. The sockets, listening one included, stop working while the
  // process still exists.
  DIR* dir = ::opendir("/proc/self/fd");
  while (dirent* entry = ::readdir(dir)) ::shutdown(std::atoi(entry->d_name), SHUT_RDWR);
  ::closedir(dir);
  // The interval in which a client sees broken connections but a parent waiting on this process
  // does not yet see it end.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::abort();
}

// Spends `cpu` of this thread's CPU time, busy.
void burn(std::chrono::nanoseconds cpu) {
  // Reads the calling thread's CPU clock, not wall time. Time spent preempted does not count, so
  // on a busy machine the loop runs longer but still uses the full amount.
  auto now = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  const auto end = now() + cpu;
  while (now() < end) {
  }
}

// Makes `mib` resident; null if it cannot be had.
void* make_resident(size_t mib) {
  // Shifting by 20 turns MiB into bytes: 64 becomes 67,108,864. spike must pass the same product
  // to munmap to release the whole block.
  const size_t bytes = mib << 20;
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  // Anonymous pages take no physical memory until they are touched. Without this write the mapping
  // would hardly show in the process's resident size.
  std::memset(block, 1, bytes);
  return block;
}

// Makes `mib` resident for `hold`, then gives it back to the system.
void spike(size_t mib, std::chrono::milliseconds hold) {
  void* block = make_resident(mib);
  // A failed mapping skips the spike, and the request that asked for it is still answered
  // normally.
  if (block == nullptr) return;
  std::this_thread::sleep_for(hold);
  ::munmap(block, mib << 20);
}

// Builds the smallest result a count query can have: one column "c", one row, one value.
v1::CypherResponse count_answer(int64_t count, bool as_float) {
  v1::CypherResponse response;
  response.add_columns("c");
  v1::PValue* value = response.add_rows()->add_values();
  if (as_float) {
    // A count of 7 goes out as 7.9, so a reader that truncates gets 7 and one that rounds gets 8.
    value->set_float_value(static_cast<double>(count) + 0.9);
  } else {
    value->set_int_value(count);
  }
  return response;
}

// Episode counts per group, kept in the data directory across restarts.
struct Store {
  std::filesystem::path file;
  std::mutex mutex;
  std::map<std::string, int64_t> episodes;

  // A missing file, as on a first start, leaves the map empty. Name and count are split at
  // whitespace, so the format save writes holds only for group names without any.
  void load() {
    std::ifstream in(file);
    std::string group;
    int64_t count;
    while (in >> group >> count) episodes[group] = count;
  }
  // Called holding `mutex`, after every change: a node killed without a
  // stop keeps what it committed, as a durable store does.
  void save() const {
    // Rewrites the whole file each time. That is why callers must hold the mutex: two writers at
    // once could mix their lines.
    std::ofstream out(file, std::ios::trunc);
    for (const auto& [group, count] : episodes) out << group << " " << count << "\n";
  }
};

// The four services as `mode` has them behave.
void install_services(FakeNode& node, Store& store, Mode mode, bool relaunched) {
  const bool as_float = mode == Mode::kFloatCount;

  // Shared pointers hold the state of the handlers here and below, because the handlers live on in
  // the node after this function returns. The store is captured by reference instead and belongs
  // to main.
  auto first_unavailable = std::make_shared<std::map<std::string, bool>>();
  auto wrap = [&](const std::string& method, FakeNode::Handler inner) {
    node.on(method, [method, inner, first_unavailable, mode](const std::string& raw) {
      // Recorded before any mode can refuse, abort or stop, so the record counts attempts,
      // including calls that got an error or no answer.
      record("call: " + method);
      bool retried_by_harness = method == "UpsertProvider" || method == "AddEpisode" ||
                                method == "ExecuteCypher" || method == "Search";
      // UpsertProvider is left out, so under always-unavailable the provider setup still succeeds
      // and the failures begin with the data calls.
      const bool data_call = method == "AddEpisode" || method == "ExecuteCypher" || method == "Search";
      if (mode == Mode::kAlwaysUnavailable && data_call) return fail(grpc::StatusCode::UNAVAILABLE, "raft consensus not ready");
      // Tracked per method, not per request: the first AddEpisode fails and all later ones pass,
      // while the first Search still fails once. A refused call does not reach the inner handler,
      // so it stores nothing and advances no counter.
      if (mode == Mode::kUnavailableFirst && retried_by_harness && !(*first_unavailable)[method]) {
        (*first_unavailable)[method] = true;
        return fail(grpc::StatusCode::UNAVAILABLE, "raft consensus not ready");
      }
      return inner(raw);
    });
  };

  v1::PipelineStatusList pipeline;
  pipeline.add_shards()->set_shard_id(1);
  v1::EmbedderStatus embedder;
  embedder.set_state(vantorel::codes::kEmbedderReady);
  // One counter for all configuration writes. It starts at 1, so the first write is acknowledged
  // with version 2, and GetLlmConfig then reports that same 2.
  auto version = std::make_shared<std::atomic<uint64_t>>(1);
  auto config_write = [version](const std::string&) {
    v1::LlmConfigAck ack;
    ack.set_version(++*version);
    return reply(ack);
  };
  wrap("GetPipelineStatus", [pipeline](const std::string&) { return reply(pipeline); });
  wrap("GetEmbedderStatus", [embedder](const std::string&) { return reply(embedder); });
  wrap("GetLlmConfig", [version, mode](const std::string&) {
    v1::LlmConfig config;
    config.set_version(*version);
    if (mode == Mode::kHugeConfigReply) {
      // Each id is 1 << 20 bytes, or 1 MiB, so 100 providers make a reply of slightly more than
      // 100 MiB.
      for (int i = 0; i < 100; ++i) config.add_providers()->set_id(std::string(1 << 20, 'p'));
    }
    return reply(config);
  });
  wrap("UpsertProvider", [mode, config_write](const std::string& raw) {
    if (mode == Mode::kRejectConfig) return fail(grpc::StatusCode::FAILED_PRECONDITION, "provider rejected");
    return config_write(raw);
  });
  wrap("AssignRole", config_write);
  wrap("SetEmbedder", config_write);
  auto added = std::make_shared<std::atomic<int>>(0);
  wrap("AddEpisode", [mode, &store, added](const std::string& raw) {
    if (mode == Mode::kFailIngest) return fail(grpc::StatusCode::INVALID_ARGUMENT, "episode rejected");
    // The counter is only reached when the mode matches, so the checks below cannot advance it
    // twice for one request. Being atomic, it gives the value 3 to exactly one of several
    // concurrent calls. The abort comes before the store is touched, so the third episode is
    // recorded as a call but never counted.
    if (mode == Mode::kCrashIngest && ++*added == 3) std::abort();
    if (mode == Mode::kHangIngest && ++*added == 3) ::raise(SIGSTOP);
    if (mode == Mode::kBurnAndSpike) {
      // Runs on the thread handling the request, whose CPU clock burn reads, so concurrent calls
      // each spend their own 20 ms.
      burn(std::chrono::milliseconds(20));
      if (++*added == 3) spike(64, std::chrono::milliseconds(50));
    }
    v1::AddEpisodeRequest request;
    request.ParseFromString(raw);
    record("episode: " + request.group_id() + " " + request.session_id());
    // Covers both the increment and the save, so the file matches the map before the caller is
    // told that the episode was added.
    std::lock_guard lock(store.mutex);
    ++store.episodes[request.group_id()];
    store.save();
    return reply(v1::AddEpisodeResponse());
  });
  auto count_queries = std::make_shared<std::map<std::string, int64_t>>();
  wrap("ExecuteCypher", [mode, &store, as_float, relaunched, count_queries](const std::string& raw) {
    v1::CypherRequest request;
    request.ParseFromString(raw);
    // Held for the whole query. It guards count_queries as well as the episodes, since that map
    // has no lock of its own.
    std::lock_guard lock(store.mutex);
    int64_t count = 0;
    // A query without parameters is treated as the readiness probe. It returns the total over all
    // groups, always as an integer, and leaves before the modes that distort or count the grouped
    // queries.
    if (!request.has_params()) {
      if (mode == Mode::kUnreadyRelaunch && relaunched) return fail(grpc::StatusCode::UNAVAILABLE, "still loading");
      if (mode == Mode::kGrowWhenServing && relaunched) {
        if (std::chrono::steady_clock::now() - g_started < std::chrono::milliseconds(300)) {
          return fail(grpc::StatusCode::UNAVAILABLE, "still loading");
        }
        // A function-local static is initialised once, even with concurrent probes, so the 64 MiB
        // are taken by the first probe that gets past the 300 ms and are not added again by later
        // ones.
        [[maybe_unused]] static void* const held = make_resident(64);  // until the process ends
      }
      for (const auto& [group, n] : store.episodes) count += n;
      return reply(count_answer(count, false));
    }
    if (mode == Mode::kRejectCount) return fail(grpc::StatusCode::INVALID_ARGUMENT, "unsupported query");
    const std::string group = request.params().fields().at("group_id").string_value();
    // Looks before indexing, because operator[] would insert an unknown group with 0 and the next
    // save would write it to the file.
    int64_t episodes = store.episodes.count(group) ? store.episodes[group] : 0;
    if (request.query().find(":Entity") != std::string::npos) {
      // A group with at least one episode has two entities, however many episodes it holds. Entity
      // queries do not advance the counters of the count modes below.
      count = episodes > 0 ? 2 : 0;
      if (mode == Mode::kNegativeEntities && group == "kestrova-g1") count = -3;
      if (mode == Mode::kLeastEntities) count = INT64_MIN;
    } else {
      // Under stall, 3 episodes are reported as 3 but 12 as 5, so a client waiting for all 12
      // never sees them.
      count = mode == Mode::kStall ? std::min<int64_t>(episodes, 5) : episodes;
      if (mode == Mode::kNegativeCount) count = -5;
      if (mode == Mode::kHugeCount) count = INT64_MAX;
      if (mode == Mode::kNothingCommitted) count = 0;
      // The single key "" makes this one counter for all groups: three queries for three different
      // groups reach it just as three for the same group do. Creep, in contrast, counts under each
      // group's own name.
      if (mode == Mode::kCrashCount && ++(*count_queries)[""] == 3) std::abort();
      if (mode == Mode::kSlowCrashCount && ++(*count_queries)[""] == 3) die_slowly();
      if (mode == Mode::kHangCount) ::raise(SIGSTOP);
      // What crept in before the stop is all there after the relaunch.
      if (mode == Mode::kCreep) count = std::min<int64_t>({episodes, relaunched ? 30 : ++(*count_queries)[group], 30});
    }
    return reply(count_answer(count, as_float));
  });
  auto searched = std::make_shared<std::atomic<int>>(0);
  wrap("Search", [mode, searched](const std::string& raw) {
    if (mode == Mode::kCrashSearch && ++*searched == 3) std::abort();
    if (mode == Mode::kHangSearch && ++*searched == 3) ::raise(SIGSTOP);
    if (mode == Mode::kHangLoad && ++*searched == 30) ::raise(SIGSTOP);
    // Searches 1 to 20 answer at once, and the delay starts with the 21st.
    if (mode == Mode::kSlowLoad && ++*searched > 20) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    v1::SearchRequest request;
    request.ParseFromString(raw);
    // Comes after the crash and hang checks, so the Search that ends the process leaves a "call:"
    // line but no "search:" line.
    record("search: " + request.group_ids(0) + " | " + request.query() + " | " + request.recipe().retrievers(0).index());
    v1::SearchResponse response;
    // The same ids, r0 to r19, whatever was asked. The huge reply adds its 160 results of 1 MiB
    // each after these, 180 in all.
    for (int i = 0; i < 20; ++i) response.add_results()->set_uuid("r" + std::to_string(i));
    if (mode == Mode::kHugeSearchReply) {
      for (int i = 0; i < 160; ++i) response.add_results()->set_uuid(std::string(1 << 20, 'x'));
    }
    return reply(response);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Mode> parsed_mode = mode_from_environment();
  if (!parsed_mode) {
    // getenv cannot return null here, since an unset variable has already been taken as "normal".
    std::fprintf(stderr, "fake_node: unknown KESTROVA_FAKE_MODE %s\n", std::getenv("KESTROVA_FAKE_MODE"));
    return 2;
  }
  const Mode mode = *parsed_mode;
  // Before anything else, so that no SIGTERM can arrive in between.
  if (mode == Mode::kIgnoreTerm) ::signal(SIGTERM, SIG_IGN);
  std::string data_dir, listen;
  std::string args_line = "argv:";
  // Flags are found at any position and the last occurrence wins. A flag that ends the line has no
  // value to take, so its variable stays empty and the usage check below rejects the command.
  for (int i = 1; i < argc; ++i) {
    args_line += std::string(" ") + argv[i];
    if (std::string(argv[i]) == "--data-dir" && i + 1 < argc) data_dir = argv[i + 1];
    if (std::string(argv[i]) == "--listen" && i + 1 < argc) listen = argv[i + 1];
  }
  if (argc < 2 || std::string(argv[1]) != "serve" || data_dir.empty() || listen.empty()) {
    std::fprintf(stderr, "usage: fake_node serve --data-dir D --listen ADDR ...\n");
    return 2;
  }
  g_record_path = data_dir + "/fake-node.record";
  // Must be read before the first record call, which creates this file and would make every start
  // look like a relaunch.
  const bool relaunched = std::filesystem::exists(g_record_path);
  if (mode == Mode::kExitOnRelaunch && relaunched) {
    std::fprintf(stderr, "fake node %d: refusing the relaunch\n", ::getpid());
    return 3;
  }
  // The child falls through and serves as usual, while the parent stays behind in pause with
  // SIGTERM at its default action. Both write a "pid:" line, so the record names two processes.
  if (mode == Mode::kForkServe) {
    if (pid_t child = ::fork(); child > 0) {
      record("pid: " + std::to_string(::getpid()));
      for (;;) ::pause();  // until a signal ends it
    }
  }
  if (mode == Mode::kDaemonize) {
    // Named by the parent, so the record has the daemon even when it is
    // stopped before it gets to run.
    const pid_t launched = ::getpid();
    if (pid_t daemon = ::fork(); daemon > 0) {
      record("pid: " + std::to_string(daemon));
      return 0;
    }
    // The launched process has exited (the daemon has another parent)
    // before anything serves, however the two are scheduled.
    while (::getppid() == launched) ::usleep(1000);
    ::setsid();
  }
  const char* budget = std::getenv("VANTOREL_MEMORY_BUDGET_BYTES");
  // Under daemonize the parent has already written this process's pid, and a second line would
  // repeat it.
  if (mode != Mode::kDaemonize) record("pid: " + std::to_string(::getpid()));
  record(args_line);
  record(std::string("budget: ") + (budget ? budget : "(unset)"));
  // Taken before the server opens any socket, so the list shows what the process was started with.
  // The string is complete before record opens its own file, which therefore does not appear in
  // it.
  record("fds: " + open_descriptors());
  const char* mode_name = std::getenv("KESTROVA_FAKE_MODE");
  std::printf("fake node %d starting in mode %s\n", ::getpid(), mode_name != nullptr ? mode_name : "normal");
  // Output to a file or pipe is buffered, and the modes that pause, abort or get killed would
  // never write it out.
  std::fflush(stdout);
  std::fprintf(stderr, "fake node %d stderr\n", ::getpid());

  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // With SIGTERM blocked, a signal arriving before sigwait stays pending instead of ending the
  // process, so the one-second stop happens whenever it comes.
  if (mode == Mode::kSlowStop) {
    ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
    int signal = 0;
    ::sigwait(&term, &signal);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return 0;
  }
  // Neither mode opens the port, but they end differently: never-listen dies on SIGTERM by
  // default, while ignore-term set SIG_IGN at the start of main and needs SIGKILL or another fatal
  // signal.
  if (mode == Mode::kNeverListen || mode == Mode::kIgnoreTerm) {
    for (;;) ::pause();
  }
  // SIGTERM is taken by sigwait below, after the services have stopped.
  ::pthread_sigmask(SIG_BLOCK, &term, nullptr);

  int port = std::atoi(listen.substr(listen.rfind(':') + 1).c_str());
  // Built only after SIGTERM is blocked, because threads inherit the mask of their creator. A
  // server thread with the signal unblocked could take it, and its default action would end the
  // process before sigwait saw it.
  FakeNode node(port);
  Store store;
  store.file = data_dir + "/fake-node.counts";
  // Skipping the load leaves the old file in place until the first AddEpisode, whose save
  // overwrites it with the new counts alone.
  if (!(mode == Mode::kLoseDataOnRelaunch && relaunched)) store.load();
  install_services(node, store, mode, relaunched);

  int signal = 0;
  ::sigwait(&term, &signal);
  record("signal: SIGTERM");
  // The parent goes on to a normal exit. The child leaves through _exit, so it does not run the
  // destructors of the server and store it got from the fork.
  if (mode == Mode::kLingerOnStop && ::fork() == 0) {
    ::setsid();  // out of reach of the group's kill
    // A listener of its own beside the server's (which stops with this
    // process), holding the port a while.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in address = kestrova::loopback_address(static_cast<uint16_t>(port));
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 1);
    ::sleep(3);
    ::_exit(0);
  }
  // Linux lets a running program's file be removed: this process finishes normally, and only the
  // next launch from that path fails. It relies on argv[0] being a path to the executable, which
  // is gone for good afterwards, so the mode wants a disposable copy.
  if (mode == Mode::kNoRelaunch) std::filesystem::remove(argv[0]);
  return 0;
}
