// refnode: a small reference memory node that kestrova can drive out of the
// box. It stores episodes in SQLite, enriches them through the configured
// language-model provider, embeds with a feature-hashing stand-in and answers
// counts and searches over gRPC.
#include <signal.h>

#include <expected>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <grpcpp/server_builder.h>

#include "enrichment.h"
#include "format/run_defaults.h"
#include "heap_trim.h"
#include "log.h"
#include "service.h"
#include "store.h"
#include "util/decimal.h"
#include "util/version.h"

namespace {

using namespace refnode;

// The text is fixed, so the defaults printed here repeat the initialisers in Options and the
// limits repeat the checks at the end of parse. Change them together. It goes to standard output
// for --help and to standard error after a usage error.
constexpr const char* kUsage =
    "usage: kestrova-refnode serve --data-dir DIR --listen HOST:PORT [OPTIONS]\n"
    "       kestrova-refnode --help | --version\n"
    "\n"
    "The reference memory node kestrova drives out of the box: episodes in SQLite,\n"
    "enriched through the configured language-model provider, counted and searched\n"
    "over gRPC.\n"
    "\n"
    "OPTIONS:\n"
    "    --data-dir DIR         where the database lives (made when missing)\n"
    "    --listen HOST:PORT     the gRPC address to serve\n"
    "    --workers N            enrichment workers, 1 to 64             [default: 2]\n"
    "    --meta-delay-ms N      configuration calls answer Unavailable this long\n"
    "                                                                    [default: 100]\n"
    "    --leader-delay-ms N    data calls answer Unavailable (no leader) this long\n"
    "                                                                    [default: 200]\n"
    "    --shutdown-limit-ms N  how long a stop may take before the node leaves\n"
    "                           regardless (at most 600000)             [default: 10000]\n"
    "    --no-ui, --node-id 1, --meta-members 1, --owner-shards 1, --peers 1=URL\n"
    "                           a single-node deployment's flags: accepted, checked\n"
    "\n"
    "Knobs that make the node worse on purpose, to see what a regression looks like:\n"
    "    --ingest-delay-ms N    wait N ms before answering each AddEpisode (at most\n"
    "                           60000)                                  [default: 0]\n"
    "    --ballast-mb N         hold N MiB resident from the start (at most 65536)\n"
    "                                                                    [default: 0]\n"
    "    --ingest-spin-us N     burn N µs of CPU before answering each AddEpisode\n"
    "                           (at most 10000000)                      [default: 0]\n"
    "    --search-delay-us N    wait N µs before answering each Search (at most\n"
    "                           60000000)                               [default: 0]\n"
    "    --spike-mb N           every 200th AddEpisode holds N MiB for 50 ms, then\n"
    "                           gives it back (at most 65536)           [default: 0]\n"
    "    --stall-every-ms A     every A ms all answers pause at once (at most\n"
    "                           3600000)                                [default: 0]\n"
    "    --stall-ms B           how long each such pause lasts, below A [default: 0]\n"
    "    --ingest-work N        hash each AddEpisode's text N times over (at most\n"
    "                           1000000)                                [default: 0]\n"
    "    --search-work N        hash each Search's query N times over (at most\n"
    "                           1000000)                                [default: 0]\n"
    "    --retain-kb N          keep N KiB on the heap per AddEpisode until the node\n"
    "                           stops (at most 65536)                   [default: 0]\n"
    "    --churn N              allocate and free N small blocks per AddEpisode (at\n"
    "                           most 1000000)                           [default: 0]\n"
    "    --forget-data          start on an empty store, dropping what the data\n"
    "                           directory held: a relaunch loses its data\n"
    "\n"
    "ENVIRONMENT:\n"
    "    VANTOREL_MEMORY_BUDGET_BYTES  sizes the caches                 [default: 2147483648]\n";

// What parse hands to main. The numbers are all uint64_t because parse fills them through one
// table of uint64_t pointers. The unit is part of each name and becomes a chrono type only when
// main builds the gate and the knobs.
struct Options {
  std::string data_dir, listen;
  uint64_t meta_delay_ms = 100, leader_delay_ms = 200, workers = 2;
  // How long a stop may take before the node leaves regardless.
  uint64_t shutdown_limit_ms = 10000;
  // Made worse on purpose, to show a regression: see Knobs, and memory held
  // from the start.
  uint64_t ingest_delay_ms = 0, ballast_mb = 0, ingest_spin_us = 0, search_delay_us = 0, spike_mb = 0;
  uint64_t stall_every_ms = 0, stall_ms = 0;
  uint64_t ingest_work = 0, search_work = 0;
  uint64_t retain_kb = 0;
  uint64_t churn = 0;
  bool forget_data = false;
};

// Returns 2 so that main can pass it straight on as the exit status. A caller can then tell a bad
// command line from a node that failed to start or was slow to stop, which exit with 1.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "kestrova-refnode: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// Parses the node command line; an error text for anything else.
std::expected<Options, std::string> parse(int argc, char** argv) {
  // The count is tested first, so argv[1] is read only when it is there. --help and --version on
  // their own do not come this far: main answers them before parsing.
  if (argc < 2 || std::string_view(argv[1]) != "serve") return std::unexpected("the first argument must be serve");
  Options o;
  // Flags of a single-node deployment: accepted, checked, otherwise unused.
  const std::map<std::string_view, std::string_view> fixed = {
      {"--node-id", "1"}, {"--meta-members", "1"}, {"--owner-shards", "1"}};
  // Maps each numeric flag to the field it sets, so a new knob needs a row here, a field in
  // Options and, where it has a limit, a check below. The pointers lead into the local o and are
  // used only inside the loop, before o is returned.
  const std::map<std::string_view, uint64_t*> numbers = {
      {"--meta-delay-ms", &o.meta_delay_ms}, {"--leader-delay-ms", &o.leader_delay_ms}, {"--workers", &o.workers},
      {"--shutdown-limit-ms", &o.shutdown_limit_ms},
      {"--ingest-delay-ms", &o.ingest_delay_ms}, {"--ballast-mb", &o.ballast_mb},
      {"--ingest-spin-us", &o.ingest_spin_us}, {"--search-delay-us", &o.search_delay_us}, {"--spike-mb", &o.spike_mb},
      {"--stall-every-ms", &o.stall_every_ms}, {"--stall-ms", &o.stall_ms},
      {"--ingest-work", &o.ingest_work}, {"--search-work", &o.search_work},
      {"--retain-kb", &o.retain_kb}, {"--churn", &o.churn}};
  // Starts at 2, past the program name and serve. Flags may come in any order, and one given twice
  // keeps its last value.
  for (int i = 2; i < argc; ++i) {
    std::string_view flag = argv[i];
    // The two flags without a value are dealt with before the check for one, so either may stand
    // last on the line.
    if (flag == "--no-ui") continue;
    if (flag == "--forget-data") {
      o.forget_data = true;
      continue;
    }
    // This comes before the name is looked up, so an unknown flag in last place is reported as
    // lacking a value: serve --help answers "--help requires a value".
    if (i + 1 >= argc) return std::unexpected(std::string(flag) + " requires a value");
    // Takes the next argument whatever it looks like and steps past it. In --data-dir --listen x
    // the directory becomes --listen, and x is then read as a flag.
    std::string_view value = argv[++i];
    if (flag == "--data-dir") {
      o.data_dir = value;
    } else if (flag == "--listen") {
      o.listen = value;
    } else if (flag == "--peers") {
      // Only the peer number is checked. The URL after it is not kept.
      if (!value.starts_with("1=")) return std::unexpected("only the single peer 1 is supported");
    } else if (auto it = fixed.find(flag); it != fixed.end()) {
      // Compared as text, not as numbers: --node-id 1 passes and --node-id 01 is refused.
      if (value != it->second) return std::unexpected(std::string(flag) + " must be " + std::string(it->second));
    } else if (auto number = numbers.find(flag); number != numbers.end()) {
      // Only the form is checked here. The ranges wait until the loop is over, when the last value
      // of a repeated flag is known.
      std::optional<uint64_t> parsed = kestrova::parse_decimal(value);
      if (!parsed) return std::unexpected(std::string(flag) + " takes a whole number");
      *number->second = *parsed;
    } else {
      return std::unexpected("unknown flag " + std::string(flag));
    }
  }
  if (o.data_dir.empty() || o.listen.empty()) return std::unexpected("--data-dir and --listen are required");
  // The one number with a lower bound here; the other checks below set an upper limit or compare
  // two values, and leave 0 as a valid way to switch a knob off.
  if (o.workers == 0 || o.workers > 64) return std::unexpected("--workers must be 1 to 64");
  if (o.ingest_delay_ms > 60000) return std::unexpected("--ingest-delay-ms must be at most 60000");
  // The limit also bounds main's shift to bytes: 65536 << 20 is 2^36, or 64 GiB, which fits easily
  // in 64 bits.
  if (o.ballast_mb > 65536) return std::unexpected("--ballast-mb must be at most 65536");
  if (o.ingest_spin_us > 10000000) return std::unexpected("--ingest-spin-us must be at most 10000000");
  if (o.search_delay_us > 60000000) return std::unexpected("--search-delay-us must be at most 60000000");
  if (o.spike_mb > 65536) return std::unexpected("--spike-mb must be at most 65536");
  if (o.shutdown_limit_ms > 600000) return std::unexpected("--shutdown-limit-ms must be at most 600000");
  if (o.stall_every_ms > 3600000) return std::unexpected("--stall-every-ms must be at most 3600000");
  // A pause must end before the next one begins. A period of 1000 with a length of 200 passes,
  // 1000 with 1000 is refused, and a length of 5 without a period is refused as well, since 5 >=
  // 0. A period without a length is allowed.
  if (o.stall_ms > 0 && o.stall_ms >= o.stall_every_ms) {
    return std::unexpected("--stall-ms must be below --stall-every-ms");
  }
  if (o.ingest_work > 1000000) return std::unexpected("--ingest-work must be at most 1000000");
  if (o.search_work > 1000000) return std::unexpected("--search-work must be at most 1000000");
  if (o.retain_kb > 65536) return std::unexpected("--retain-kb must be at most 65536");
  if (o.churn > 1000000) return std::unexpected("--churn must be at most 1000000");
  return o;
}

// An unset variable, text that is not a decimal number and 0 all fall back to the default without
// a message, unlike the numbers on the command line, which stop the start.
uint64_t budget_bytes() {
  const char* text = std::getenv("VANTOREL_MEMORY_BUDGET_BYTES");
  std::optional<uint64_t> budget = text != nullptr ? kestrova::parse_decimal(text) : std::nullopt;
  return budget && *budget > 0 ? *budget : kestrova::run_defaults::kBudgetBytes;
}

}  // namespace

// The order of the locals matters twice. Each is built from those above it, and on return they go
// in reverse: the server before the services it calls, the services before the enricher, and the
// enricher before the configuration and the store it reads.
int main(int argc, char** argv) {
  // Answered only when it is the sole argument, and ahead of parse, which insists on serve.
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    // Printed by length, as a string view need not end in a NUL. The cast is there because printf
    // takes the precision as an int.
    std::printf("kestrova-refnode %.*s\n", static_cast<int>(kestrova::version().size()), kestrova::version().data());
    return 0;
  }
  auto options = parse(argc, argv);
  if (!options) return usage_error(options.error());
  // Before any thread: libcurl's global set-up is not thread-safe.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::fprintf(stderr, "kestrova-refnode: cannot initialise libcurl\n");
    return 1;
  }

  // SIGTERM and SIGINT are taken by sigwait below; block them before any
  // thread starts so that none of them is interrupted.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Threads inherit the mask of the thread that starts them, so this one call covers the threads
  // started from here on. A signal that arrives during start-up stays pending, and sigwait picks
  // it up once the node is serving.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Taken before the ballast is written and the store opened, because both startup delays count
  // from here. If those steps take 150 ms, a meta delay of 100 ms is already over when the first
  // call arrives.
  const auto started = std::chrono::steady_clock::now();
  const uint64_t budget = budget_bytes();
  // A sixteenth of the budget for SQLite's cache and the vector index, capped:
  // the data of a benchmark run is small.
  const uint64_t cache = std::min<uint64_t>(budget / 16, 64ULL << 20);
  // The shifts turn bytes into MiB, rounding down. A budget of 2 GiB has a sixteenth of 128 MiB,
  // which the cap cuts to 64; a budget of 512 MiB gives 32.
  log("starting: data {} listen {} budget {} MiB (caches {} MiB)", options->data_dir, options->listen, budget >> 20,
      cache >> 20);

  // Every page written, so the ballast is resident, not just reserved.
  std::vector<char> ballast(options->ballast_mb << 20, 1);
  // The vector is a local of main and is not touched again, so its memory stays held until main
  // returns.
  if (!ballast.empty()) log("ballast: holding {} MiB", options->ballast_mb);

  // With an error_code the filesystem calls below report a failure instead of throwing. Whether
  // the node can go on is decided by the result of Store::open.
  std::error_code ec;
  std::filesystem::create_directories(options->data_dir, ec);
  if (options->forget_data) {
    // The side files must go with the database: a write-ahead log or rollback journal left behind
    // belongs to the old data, and SQLite could apply it to the new file. All of this has to
    // happen before Store::open. A file that does not exist is no error.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      std::filesystem::remove(std::filesystem::path(options->data_dir) / (std::string(Store::kFileName) + suffix), ec);
    }
    log("forget-data: starting on an empty store");
  }
  auto store = Store::open(options->data_dir, cache);
  if (!store) {
    log("cannot open the store: {}", store.error());
    return 1;
  }
  // The directory is only looked for, so the log can say whether it is there. Nothing below
  // depends on the answer.
  const auto snapshot = std::filesystem::path(options->data_dir) / "models" / "models--thenlper--gte-small";
  log("embedder: deterministic feature hashing stands in for thenlper/gte-small; model snapshot {} at {} "
      "(no model weights are loaded)",
      std::filesystem::exists(snapshot, ec) ? "found" : "not found", snapshot.string());

  // The enricher is given a callback rather than a fixed target, so a role assigned while the node
  // runs is seen the next time it asks. The callback holds a reference to config, which must
  // therefore be declared first.
  LlmConfigState config(**store);
  Enricher enricher(**store, [&config] { return config.enrich_target(); }, options->workers);
  // Read before the queue is refilled, so the line logged below shows the store as this start
  // found it.
  auto totals = (*store)->totals();
  // Episodes a former run stored but did not finish enriching are queued again here, before the
  // server exists and so ahead of any new AddEpisode.
  for (int64_t id : (*store)->queued_episodes()) enricher.enqueue(id);
  log("store: {} episodes ({} committed, {} queued), {} entities, {} edges; config version {}", totals.episodes,
      totals.committed, totals.queued, totals.entities, totals.edges, config.snapshot().version());

  // Both instants are fixed points on the steady clock. With the defaults, configuration calls
  // open 100 ms and data calls 200 ms after started.
  StartupGate gate{started + std::chrono::milliseconds(options->meta_delay_ms),
                   started + std::chrono::milliseconds(options->leader_delay_ms)};
  // Designated initialisers have to follow the order of the fields in Knobs. The units differ
  // between knobs: the ingest delay and the stalls are in milliseconds, the spin and the search
  // delay in microseconds.
  NodeServices services(**store, config, enricher, gate,
                        {.ingest_delay = std::chrono::milliseconds(options->ingest_delay_ms),
                         .ingest_spin = std::chrono::microseconds(options->ingest_spin_us),
                         .search_delay = std::chrono::microseconds(options->search_delay_us),
                         .spike_mb = options->spike_mb,
                         .stall_every = std::chrono::milliseconds(options->stall_every_ms),
                         .stall_length = std::chrono::milliseconds(options->stall_ms),
                         .ingest_work = options->ingest_work,
                         .search_work = options->search_work,
                         .retain_kb = options->retain_kb,
                         .churn = options->churn});
  // Declared after services because its callback reads them: it is destroyed first and cannot ask
  // a counter that is gone.
  HeapTrimmer trimmer([&services] { return services.calls_served(); });
  grpc::ServerBuilder builder;
  int port = 0;
  // gRPC writes the bound port through the pointer during BuildAndStart and leaves 0 when the
  // address could not be bound, which is why both the server and the port are tested below.
  builder.AddListeningPort(options->listen, grpc::InsecureServerCredentials(), &port);
  // Registration must come before BuildAndStart. The builder takes bare pointers, so services has
  // to outlive the server.
  for (grpc::Service* s : services.services()) builder.RegisterService(s);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) {
    log("cannot listen on {}", options->listen);
    return 1;
  }
  // The port bound, not the one asked for: asked for port 0, a caller reads
  // the free port the system chose from this line.
  const std::string_view host = std::string_view(options->listen).substr(0, options->listen.rfind(':'));
  // The host is cut at the last colon, not the first, so that [::1]:0 gives [::1] and not a lone
  // bracket.
  log("serving on {}:{}", host, port);

  int signal = 0;
  // The main thread sleeps here for as long as the node serves; calls are answered on other
  // threads. sigwait needs the signals blocked, as they have been since start-up.
  sigwait(&stop_signals, &signal);
  log("{}: stopping", signal == SIGTERM ? "SIGTERM" : "SIGINT");
  // A handler that does not return must not keep the node alive: every
  // store write is one transaction, so leaving without the rest is safe.
  std::thread([limit = std::chrono::milliseconds(options->shutdown_limit_ms)] {
    // The clock starts before the shutdown below and also covers the destructors that run as main
    // returns. The limit is captured by value because this detached thread may outlast the
    // options. If the stop finishes first, the process ends and this thread with it.
    std::this_thread::sleep_for(limit);
    log("still stopping after {} ms; leaving now", limit.count());
    // _Exit runs no destructors or exit handlers, so it cannot get stuck in the clean-up that is
    // taking too long.
    std::_Exit(1);
  }).detach();
  // Answers held back by a knob leave now rather than hold the stop; calls
  // still running get a moment to finish, their store writes atomic either way.
  services.answer_held_now();
  // After 200 ms gRPC cancels the calls still open, but it goes on waiting for their handlers to
  // return. A handler that does not return is left to the thread above.
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(200));
  return 0;  // the enricher abandons its provider requests; their episodes stay queued
}
