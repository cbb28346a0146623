/*
 * Checks how command-line words become option values or an error text, mostly with tables of input
 * and expected result. Words are read from left to right: the first bad one ends parsing with an
 * error, a help flag ends it with success, and a repeated option keeps its last value. Errors for
 * unknown words carry the whole usage text, whose layout is checked at the end.
 */
#include "run/args.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Lets the tests pass a braced list of words. The vector is gone when this returns, but the views
// in it point at string literals, which last for the whole run.
std::expected<Command, std::string> parse(std::vector<std::string_view> words) { return parse_args(words); }

// Underscores are dropped wherever they stand and one leading plus is allowed, but at least one
// digit must remain: "_5_" is 5, while "_" and "+" are refused. The largest 64-bit value is
// accepted and the next one up is refused rather than wrapped to 0.
TEST(ParseNum, AcceptsAndRejects) {
  struct Case {
    std::string_view text;
    std::optional<uint64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"1_000", 1000},
      {"_5_", 5},
      {"+7", 7},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", std::nullopt},
      {"-7", std::nullopt},
      {"7k", std::nullopt},
      {"", std::nullopt},
      {"_", std::nullopt},
      {"+", std::nullopt},
      {"++7", std::nullopt},
      {" 7", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    auto result = parse_num(c.text);
    if (c.value) {
      ASSERT_TRUE(result) << c.text;
      EXPECT_EQ(*result, *c.value) << c.text;
    } else {
      ASSERT_FALSE(result) << c.text;
      // The refused text is quoted in the message, so that an empty word or a leading space can be
      // seen.
      EXPECT_EQ(result.error(), "not a number: " + quote_text(c.text));
    }
  }
}

TEST(ParseArgs, EmptyCommandLineGivesDefaults) {
  auto command = parse({});
  ASSERT_TRUE(command);
  const Args& a = command->args;
  EXPECT_FALSE(command->help);
  EXPECT_EQ(a.server_bin, "target/release/vantorel");
  EXPECT_EQ(a.models_dir, "data/models");
  EXPECT_FALSE(a.data_dir);
  EXPECT_EQ(a.out, "kestrova.json");
  EXPECT_FALSE(a.log);
  EXPECT_EQ(a.n, 2000u);
  EXPECT_EQ(a.groups, 4u);
  EXPECT_EQ(a.sessions, 8u);
  EXPECT_EQ(a.queries, 200u);
  // 2 GiB, 2 to the power of 31: one more than a signed 32-bit integer can hold.
  EXPECT_EQ(a.budget_bytes, 2147483648u);
  EXPECT_EQ(a.enrich_timeout_s, 1800u);
  EXPECT_EQ(a.enrich_stall_s, 120u);
  EXPECT_FALSE(a.keep_data);
  EXPECT_FALSE(a.load_rps) << "no load phase unless asked for";
  EXPECT_EQ(a.load_s, 30u);
  EXPECT_FALSE(a.instructions);
  EXPECT_FALSE(a.heap);
}

TEST(ParseArgs, SetsEveryOption) {
  // Most values differ from their defaults, so an option that was parsed but not stored would show
  // up.
  auto command = parse({"--server-bin", "s", "--models-dir", "m", "--data-dir", "d", "--out", "o", "--log", "l",
                        "--n", "1_000", "--groups", "0", "--sessions", "0", "--queries", "0", "--budget-bytes",
                        "5", "--enrich-timeout-s", "6", "--enrich-stall-s", "7", "--keep-data", "--n", "9", "--load-rps", "1_000",
                        "--load-s", "86400", "--instructions"});
  ASSERT_TRUE(command) << command.error();
  const Args& a = command->args;
  EXPECT_EQ(a.server_bin, "s");
  EXPECT_EQ(a.models_dir, "m");
  EXPECT_EQ(a.data_dir, "d");
  EXPECT_EQ(a.out, "o");
  EXPECT_EQ(a.log, "l");
  EXPECT_EQ(a.n, 9u);  // the last of two wins
  // Zero groups and zero sessions are raised to 1, while zero queries is kept as asked.
  EXPECT_EQ(a.groups, 1u);
  EXPECT_EQ(a.sessions, 1u);
  EXPECT_EQ(a.queries, 0u);
  EXPECT_EQ(a.budget_bytes, 5u);
  EXPECT_EQ(a.enrich_timeout_s, 6u);
  EXPECT_EQ(a.enrich_stall_s, 7u);
  EXPECT_TRUE(a.keep_data);
  EXPECT_EQ(a.load_rps, 1000u);
  // The largest length allowed, one day in seconds; 86401 is refused in the error table.
  EXPECT_EQ(a.load_s, 86400u);
  EXPECT_TRUE(a.instructions);
  // Parsed on its own, because --heap together with --instructions is an error.
  auto heap = parse({"--heap"});
  ASSERT_TRUE(heap) << heap.error();
  EXPECT_TRUE(heap->args.heap);
}

TEST(ParseArgs, Errors) {
  struct Case {
    std::vector<std::string_view> words;
    std::string error;
  };
  const std::string usage(kUsage);
  // An option that takes a value takes the next word whatever it looks like: in "--out --n 5" the
  // output path becomes "--n", and it is the 5 that is unknown. The range cases stand one step
  // outside each limit, and the two profilers clash in either order, even with other options
  // between them.
  const Case cases[] = {
      {{"--n"}, "--n requires a value"},
      {{"--n", "-7"}, "not a number: \"-7\""},
      {{"--n", ""}, "not a number: \"\""},
      {{"--n=5"}, "unknown argument \"--n=5\"\n\n" + usage},
      {{"-n", "5"}, "unknown argument \"-n\"\n\n" + usage},
      {{"word"}, "unknown argument \"word\"\n\n" + usage},
      {{"--out", "--n", "5"}, "unknown argument \"5\"\n\n" + usage},
      {{"--bogus", "--help"}, "unknown argument \"--bogus\"\n\n" + usage},
      {{"a\"b\\c\n"}, "unknown argument \"a\\\"b\\\\c\\n\"\n\n" + usage},
      {{"--load-rps", "0"}, "--load-rps must be from 1 to 1000000"},
      {{"--load-rps", "1000001"}, "--load-rps must be from 1 to 1000000"},
      {{"--load-s", "0"}, "--load-s must be from 1 to 86400"},
      {{"--load-s", "86401"}, "--load-s must be from 1 to 86400"},
      {{"--load-s", "1.5"}, "not a number: \"1.5\""},
      {{"--heap", "--instructions"}, "--heap and --instructions cannot be combined: one profiler per run"},
      {{"--instructions", "--n", "5", "--heap"},
       "--heap and --instructions cannot be combined: one profiler per run"},
      // kestrova-ab checks options by putting --help after them.
      {{"--heap", "--instructions", "--help"},
       "--heap and --instructions cannot be combined: one profiler per run"},
  };
  for (const Case& c : cases) {
    auto command = parse(c.words);
    // The first word names the failing case, so each entry in the table needs at least one word.
    ASSERT_FALSE(command) << c.words[0];
    EXPECT_EQ(command.error(), c.error);
  }
}

TEST(ParseArgs, HelpStopsParsing) {
  // What follows the help flag is not looked at: neither the unknown "--bogus" nor the last "--n",
  // which lacks its value, is an error. A bad word before the flag still is, as the error table
  // shows.
  for (auto words : {std::vector<std::string_view>{"--help", "--bogus"}, {"--n", "3", "-h", "--n"}}) {
    auto command = parse(words);
    ASSERT_TRUE(command);
    EXPECT_TRUE(command->help);
  }
}

TEST(Usage, OptionColumnsLineUp) {
  // The description column starts at 27; the defaults at 57, one column
  // earlier on the --server-bin line.
  std::string usage(kUsage);
  EXPECT_NE(usage.find("    --server-bin <path>    vantorel binary to drive     [default:"), std::string::npos);
  EXPECT_NE(usage.find("    --enrich-stall-s <n>   give up after no progress for [default: 120]\n"),
            std::string::npos);
  // The description of --load-rps is 34 characters long and runs past column 57, so its default
  // follows after a single space instead of lining up. These lines are compared as one block,
  // which also fixes their order.
  EXPECT_NE(usage.find("    --load-rps <n>         calls per second in the load phase [default: off]\n"
                       "    --load-s <n>           length of the load phase in seconds [default: 30]\n"
                       "    --heap                 attribute the node's heap per phase (runs it with heaptrack)\n"
                       "    -h, --help"),
            std::string::npos);
  // The example must stay the last part of the text, with one newline after it.
  EXPECT_TRUE(usage.ends_with("EXAMPLE:\n    kestrova --n 200 --out kestrova.json\n"));
}

}  // namespace
}  // namespace kestrova
