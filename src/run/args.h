// The command line: the options record, its parser and the usage text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "format/run_defaults.h"
#include "util/quote.h"

namespace kestrova {

struct Args {
  std::filesystem::path server_bin = "target/release/vantorel";
  std::filesystem::path models_dir = "data/models";
  std::optional<std::filesystem::path> data_dir;
  std::filesystem::path out = "kestrova.json";
  std::optional<std::filesystem::path> log;
  uint64_t n = run_defaults::kEpisodes;
  uint64_t groups = 4;
  uint64_t sessions = 8;
  uint64_t queries = run_defaults::kQueries;
  uint64_t budget_bytes = run_defaults::kBudgetBytes;
  uint64_t enrich_timeout_s = 1800;
  uint64_t enrich_stall_s = 120;
  bool keep_data = false;
  std::optional<std::filesystem::path> detail;
  std::optional<uint64_t> load_rps;  // no load phase without it
  uint64_t load_s = 30;
  bool instructions = false;
  bool heap = false;
};

// The bounds of the load phase's options.
inline constexpr uint64_t kMaxLoadRps = 1000000;
inline constexpr uint64_t kMaxLoadSeconds = 86400;

extern const std::string_view kUsage;

// What the command line asked for: a run with these options, the help or
// the version.
struct Command {
  Args args;
  bool help = false;
  bool version = false;
};

// An option's value as the run record gives it: a path, a count, a flag,
// or nothing for an optional path not given.
using OptionValue = std::variant<std::monostate, std::string, uint64_t, bool>;

// Every option's value, under its name without the dashes.
std::vector<std::pair<std::string_view, OptionValue>> option_values(const Args& args);

// Parses the arguments after the program name. Returns the error text for a
// missing value, a bad number or an unknown argument.
[[nodiscard]] std::expected<Command, std::string> parse_args(std::span<const std::string_view> argv);

// An unsigned decimal with optional "+" and underscores anywhere ("2_000").
[[nodiscard]] std::expected<uint64_t, std::string> parse_num(std::string_view text);

}  // namespace kestrova
