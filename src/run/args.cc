/*
 * Turns the command line into an Args record and turns that record back into named values for the
 * run record. Both directions walk one table, kOptions, whose rows tie an option's name to a kind
 * and to a pointer to the Args member that holds it. Parsing looks a name up in the table and
 * stores the converted value through the pointer, while option_values reads through the same
 * pointers. Flags without a value are not in the table, so both functions handle them by hand.
 */
#include "run/args.h"

#include <array>

#include <fmt/format.h>

#include "util/decimal.h"
#include "util/quote.h"

namespace kestrova {

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be private to this source. The defaults are written out by hand, so a changed
// default in Args has to be changed here too. The whole text also ends the unknown-argument error.
const std::string_view kUsage =
    "kestrova \xe2\x80\x94 synthetic memory benchmark for vantorel (zero network, zero LLM spend)\n"
    "\n"
    "USAGE:\n"
    "    kestrova [OPTIONS]\n"
    "\n"
    "OPTIONS:\n"
    "    --server-bin <path>    vantorel binary to drive     [default: target/release/vantorel]\n"
    "    --models-dir <dir>     HF cache to seed offline      [default: data/models]\n"
    "    --data-dir <dir>       scratch data dir              [default: a temp dir, auto-removed]\n"
    "    --out <path>           JSON results file             [default: kestrova.json]\n"
    "    --log <path>           child stdout/stderr log       [default: <data-dir>/node.log]\n"
    "    --n <count>            episodes to ingest            [default: 2000]\n"
    "    --groups <count>       distinct group_ids            [default: 4]\n"
    "    --sessions <count>     sessions per group            [default: 8]\n"
    "    --queries <count>      searches in the search phase  [default: 200]\n"
    "    --budget-bytes <n>     VANTOREL_MEMORY_BUDGET_BYTES  [default: 2147483648]\n"
    "                           (a phase whose peak is over it fails)\n"
    "    --enrich-timeout-s <n> max wait for enrichment       [default: 1800]\n"
    "    --enrich-stall-s <n>   give up after no progress for [default: 120]\n"
    "    --keep-data            do not delete the scratch data dir\n"
    "    --version              print the version\n"
    "    --detail <path>        write per-call latency, node CPU, exact peaks and the run record\n"
    "    --instructions         count the node's instructions per phase (runs it under valgrind)\n"
    "    --load-rps <n>         calls per second in the load phase [default: off]\n"
    "    --load-s <n>           length of the load phase in seconds [default: 30]\n"
    "    --heap                 attribute the node's heap per phase (runs it with heaptrack)\n"
    "    -h, --help             print this help\n"
    "\n"
    "The node embeds with the small local model gte-small. Seed --models-dir with\n"
    "its snapshot for an offline run (a copy ships at data/models); without a seed\n"
    "the node downloads the model once into <data-dir>/models.\n"
    "\n"
    "EXAMPLE:\n"
    "    kestrova --n 200 --out kestrova.json\n";

// Underscores are dropped before the conversion, so "2_000" is read as "2000" and gives 2000. The
// error quotes the text as it was typed, underscores included.
std::expected<uint64_t, std::string> parse_num(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != '_') digits += c;
  }
  std::optional<uint64_t> value = parse_decimal(digits);
  if (!value) return std::unexpected("not a number: " + quote_text(text));
  return *value;
}

namespace {

// The error for both flags together, whichever comes first.
constexpr std::string_view kOneValgrindTool = "--heap and --instructions cannot be combined: one profiler per run";

// Says which member pointer of an Option is set and how its value is checked. Zero shows the
// difference between the count kinds: a plain count keeps it, an at-least-one count turns it into
// 1, and a bounded count refuses it. A new kind needs a case in both switches, in option_values
// and in parse_args.
enum class Kind { kPath, kOptionalPath, kCount, kCountAtLeastOne, kBoundedCount, kOptionalBoundedCount };

// One row of the table. Just the pointer that matches `kind` is set, and the switches go through
// it without a null check, so rows should be made with the helper functions below, which keep the
// two in step.
struct Option {
  std::string_view name;
  Kind kind;
  std::filesystem::path Args::* path = nullptr;
  std::optional<std::filesystem::path> Args::* optional_path = nullptr;
  uint64_t Args::* count = nullptr;
  std::optional<uint64_t> Args::* optional_count = nullptr;
  uint64_t most = 0;  // a bounded count's largest value; its least is 1
};

constexpr Option path_option(std::string_view name, std::filesystem::path Args::* field) {
  return {.name = name, .kind = Kind::kPath, .path = field};
}
constexpr Option optional_path_option(std::string_view name,
                                      std::optional<std::filesystem::path> Args::* field) {
  return {.name = name, .kind = Kind::kOptionalPath, .optional_path = field};
}
// With `at_least_one` a given 0 is raised to 1 without an error, unlike a bounded option, which
// reports it.
constexpr Option count_option(std::string_view name, uint64_t Args::* field, bool at_least_one = false) {
  return {.name = name, .kind = at_least_one ? Kind::kCountAtLeastOne : Kind::kCount, .count = field};
}

// A count from 1 to `most`, given or not; outside that, a clear error.
constexpr Option bounded_option(std::string_view name, uint64_t Args::* field, uint64_t most) {
  return {.name = name, .kind = Kind::kBoundedCount, .count = field, .most = most};
}
// The optional form keeps "not given" apart from every number, which is how an absent --load-rps
// means no load phase.
constexpr Option optional_bounded_option(std::string_view name, std::optional<uint64_t> Args::* field,
                                         uint64_t most) {
  return {.name = name, .kind = Kind::kOptionalBoundedCount, .optional_count = field, .most = most};
}

// The order here is the order in which option_values lists the options. Each name must start with
// two dashes, because option_values cuts off the first two characters.
const std::array kOptions = {
    path_option("--server-bin", &Args::server_bin),
    path_option("--models-dir", &Args::models_dir),
    optional_path_option("--data-dir", &Args::data_dir),
    path_option("--out", &Args::out),
    optional_path_option("--log", &Args::log),
    count_option("--n", &Args::n),
    count_option("--groups", &Args::groups, true),
    count_option("--sessions", &Args::sessions, true),
    count_option("--queries", &Args::queries),
    count_option("--budget-bytes", &Args::budget_bytes),
    count_option("--enrich-timeout-s", &Args::enrich_timeout_s),
    count_option("--enrich-stall-s", &Args::enrich_stall_s),
    optional_path_option("--detail", &Args::detail),
    optional_bounded_option("--load-rps", &Args::load_rps, kMaxLoadRps),
    bounded_option("--load-s", &Args::load_s, kMaxLoadSeconds),
};

// Matches the whole argument, so "--n=5" is not found; a value has to be the next argument. The
// pointer leads into the constant table and stays valid, and null means an unknown name.
const Option* find_option(std::string_view name) {
  for (const Option& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

}  // namespace

// Walks the table in order, then adds the three flags that it does not hold. The names are views
// into the table's string literals, so they outlive the returned vector. Help and version belong
// to Command rather than Args and are not listed.
std::vector<std::pair<std::string_view, OptionValue>> option_values(const Args& args) {
  std::vector<std::pair<std::string_view, OptionValue>> values;
  for (const Option& option : kOptions) {
    // Cuts the dashes: "--server-bin" becomes "server-bin".
    const std::string_view name = option.name.substr(2);
    switch (option.kind) {
      case Kind::kPath:
        values.emplace_back(name, (args.*(option.path)).string());
        break;
      case Kind::kOptionalPath:
        if (const auto& path = args.*(option.optional_path)) {
          values.emplace_back(name, path->string());
        } else {
          // An optional option not given is still listed, with an empty value, so a reader can
          // tell that it was left out.
          values.emplace_back(name, std::monostate{});
        }
        break;
      case Kind::kCount:
      case Kind::kCountAtLeastOne:
      case Kind::kBoundedCount:
        values.emplace_back(name, args.*(option.count));
        break;
      case Kind::kOptionalBoundedCount:
        if (const auto& count = args.*(option.optional_count)) {
          values.emplace_back(name, *count);
        } else {
          values.emplace_back(name, std::monostate{});
        }
        break;
    }
  }
  values.emplace_back("keep-data", args.keep_data);
  values.emplace_back("instructions", args.instructions);
  values.emplace_back("heap", args.heap);
  return values;
}

// Reads from left to right and stops at the first error, or at the first help or version. So
// "--help --bogus" asks for the help, while "--bogus --help" is an error. A repeated option
// overwrites its earlier value.
std::expected<Command, std::string> parse_args(std::span<const std::string_view> argv) {
  Command command;
  Args& args = command.args;
  for (size_t i = 0; i < argv.size(); ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      command.help = true;
      return command;
    }
    if (arg == "--version") {
      command.version = true;
      return command;
    }
    if (arg == "--keep-data") {
      args.keep_data = true;
      continue;
    }
    if (arg == "--instructions" || arg == "--heap") {
      (arg == "--heap" ? args.heap : args.instructions) = true;
      // Said where the second comes, so a check that stops at --help sees it.
      if (args.instructions && args.heap) return std::unexpected(std::string(kOneValgrindTool));
      continue;
    }
    const Option* option = find_option(arg);
    if (option == nullptr) {
      return std::unexpected(fmt::format("unknown argument {}\n\n{}", quote_text(arg), kUsage));
    }
    // Checked before the index moves on, so the read below stays within the arguments. The next
    // argument is then taken as the value whatever it looks like, even if it begins with dashes.
    if (i + 1 == argv.size()) return std::unexpected(fmt::format("{} requires a value", arg));
    std::string_view value = argv[++i];
    switch (option->kind) {
      case Kind::kPath:
        args.*(option->path) = std::filesystem::path(value);
        break;
      case Kind::kOptionalPath:
        args.*(option->optional_path) = std::filesystem::path(value);
        break;
      case Kind::kCount:
      case Kind::kCountAtLeastOne: {
        auto number = parse_num(value);
        if (!number) return std::unexpected(number.error());
        // "--groups 0" is stored as 1, while "--queries 0" stays 0 because its kind is a plain
        // count.
        bool raise = option->kind == Kind::kCountAtLeastOne && *number == 0;
        args.*(option->count) = raise ? 1 : *number;
        break;
      }
      case Kind::kBoundedCount:
      case Kind::kOptionalBoundedCount: {
        auto number = parse_num(value);
        if (!number) return std::unexpected(number.error());
        // Both ends are allowed: --load-s takes 1 and 86400, while 0 and 86401 give "--load-s must
        // be from 1 to 86400".
        if (*number < 1 || *number > option->most) {
          return std::unexpected(fmt::format("{} must be from 1 to {}", arg, option->most));
        }
        if (option->kind == Kind::kBoundedCount) {
          args.*(option->count) = *number;
        } else {
          args.*(option->optional_count) = *number;
        }
        break;
      }
    }
  }
  return command;
}

}  // namespace kestrova
