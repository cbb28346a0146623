#include "report/judge/function_costs.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "report/render/html/html_functions.h"
#include "report/render/text.h"
#include "report/words/words.h"
#include "report_fixtures.h"

namespace kestrova::report {
namespace {

using testing::RunShape;
using Functions = std::vector<std::pair<std::string, double>>;

// `runs` runs under valgrind whose ingest lists `functions`.
std::vector<RunFile> listing(int runs, const Functions& functions) {
  std::vector<RunFile> out;
  for (int i = 0; i < runs; ++i) {
    out.push_back(testing::run_of({.detail = true, .valgrind = true, .ingest_functions = functions}));
  }
  return out;
}

// A full list: `first` and then 49 functions of 1 M down to 0.51 M.
Functions full_list(std::pair<std::string, double> first) {
  Functions list = {first};
  // The last i is 48, so the smallest entry is 1e6 - 48 * 1e4 = 0.52e6, the bound that the
  // full-list cases use.
  for (int i = 0; i < 49; ++i) list.emplace_back("filler" + std::to_string(i), 1e6 - i * 1e4);
  return list;
}

TEST(FunctionChanges, AFunctionMissingFromAListCountsAsTheMostItCanHaveCost) {
  struct Case {
    const char* what;
    Functions base, next;
    double change;  // of "hash"
  };
  const Case cases[] = {
      // A short list names every function the phase ran.
      {"new in a short list", {{"main", 5e6}}, {{"main", 5e6}, {"hash", 2e6}}, 2e6},
      {"gone from a short list", {{"main", 5e6}, {"hash", 2e6}}, {{"main", 5e6}}, -2e6},
      // Missing from a full list, it cost at most that list's smallest entry.
      {"new in a full list", full_list({"main", 5e6}), full_list({"hash", 2e6}), 2e6 - 0.52e6},
      {"gone from a full list", full_list({"hash", 2e6}), full_list({"main", 5e6}), 0.52e6 - 2e6},
  };
  for (const Case& c : cases) {
    const auto changes = function_changes(listing(5, c.base), listing(5, c.next), "ingest");
    // Looked up by name, since "main" changes as well in the full-list cases.
    auto hash = std::find_if(changes.begin(), changes.end(), [](const FunctionChange& f) { return f.name == "hash"; });
    ASSERT_NE(hash, changes.end()) << c.what;
    EXPECT_DOUBLE_EQ(hash->change, c.change) << c.what;
  }
}

TEST(FunctionChanges, TheLargestChangesByMedianEitherWayInOrder) {
  Functions base, next;
  for (int i = 0; i < 12; ++i) {
    base.emplace_back("f" + std::to_string(i), 10e6);
    next.emplace_back("f" + std::to_string(i), 10e6 + (i % 2 == 0 ? 1 : -1) * i * 1e5);
  }
  base.emplace_back("same", 3e6);
  next.emplace_back("same", 3e6);
  // One new run's outlier does not move the median.
  auto new_runs = listing(5, next);
  new_runs[0].detail->functions["ingest"][0].second = 90e6;
  const auto changes = function_changes(listing(5, base), new_runs, "ingest");
  ASSERT_EQ(changes.size(), kFunctionsShown);
  const char* order[] = {"f11", "f10", "f9", "f8", "f7", "f6", "f5", "f4", "f3", "f2"};
  for (size_t i = 0; i < kFunctionsShown; ++i) EXPECT_EQ(changes[i].name, order[i]) << i;
  EXPECT_DOUBLE_EQ(changes[0].change, -1.1e6);
  EXPECT_DOUBLE_EQ(changes[1].base.value, 10e6);
  EXPECT_DOUBLE_EQ(changes[1].next.value, 11e6);
  // The fixture's ingest counts 500 M.
  EXPECT_DOUBLE_EQ(*changes[1].share_pct, 0.2);
  EXPECT_EQ(function_changes_text({changes[0], changes[1]}), "-1.10 M f11 (-0.2 %), +1.00 M f10 (+0.2 %)");
}

TEST(FunctionChanges, OnlyRunsWhereThePhasePassedAndListedItsFunctionsCount) {
  auto base = listing(5, {{"main", 5e6}});
  auto next = listing(5, {{"main", 5e6}});
  for (RunFile& run : next) run.detail->functions["ingest"][0].second = 9e6;
  next[0].phases["ingest"].failed = true;
  next[0].detail->functions["ingest"][0].second = 1e6;
  EXPECT_TRUE(function_changes(base, next, "restart").empty()) << "no run lists the restart's functions";
  EXPECT_TRUE(function_changes(base, {}, "ingest").empty());
  const auto changes = function_changes(base, next, "ingest");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_DOUBLE_EQ(changes[0].next.value, 9e6);
}

// The base never ran the function: its "cost" there is the smallest entry
// of its full lists, a bound, and every output marks it so, the call path
// to it included.
TEST(FunctionChanges, AStandInIsMarkedAsABoundWhereverItIsShown) {
  const auto base = listing(5, full_list({"main", 5e6})), next = listing(5, full_list({"refnode::hash_rounds", 11.21e6}));
  const auto changes = function_changes(base, next, "ingest");
  auto hash = std::find_if(changes.begin(), changes.end(), [](const FunctionChange& f) { return f.name == "refnode::hash_rounds"; });
  ASSERT_NE(hash, changes.end());
  EXPECT_TRUE(hash->base.at_most);
  EXPECT_FALSE(hash->next.at_most);
  EXPECT_EQ(function_changes_text({*hash}),
            "\u2265 +10.69 M refnode::hash_rounds (\u2265 +2.1 %; base \u2264 0.52 M, not in every list)");
  const std::string page = function_tables({{"ingest", changes}});
  EXPECT_NE(page.find("<td>\u2264 0.52</td><td>11.21</td><td>\u2265 +10.69 M</td><td>\u2265 +2.14 %</td>"),
            std::string::npos)
      << page;
  // Gone from the new lists: a fall of at least 10.69 M, so at most -10.69 M.
  const auto gone = function_changes(next, base, "ingest");
  EXPECT_EQ(function_changes_text({gone[0]}),
            "\u2264 -10.69 M refnode::hash_rounds (\u2264 -2.1 %; new \u2264 0.52 M, not in every list)");
}

TEST(FunctionChanges, TextOfAChange) {
  // The unit is chosen by the amount before rounding: -9999 stays in k and rounds to -10.0 k,
  // while 10'000 is already 0.01 M.
  const struct {
    double change;
    const char* text;
  } cases[] = {{1.214e6, "+1.21 M"}, {-35e6, "-35.00 M"}, {3500, "+3.5 k"}, {-9999, "-10.0 k"}, {10'000, "+0.01 M"}};
  for (const auto& c : cases) EXPECT_EQ(instructions_change_text(c.change), c.text) << c.change;
  // A limit of 10 leaves nine characters and the ellipsis, which counts as one although it takes
  // three bytes in UTF-8.
  FunctionChange long_name{.name = std::string(100, 'x'), .change = 2e6};
  EXPECT_EQ(function_changes_text({long_name}, 10), "+2.00 M xxxxxxxxx\u2026");
}

}  // namespace
}  // namespace kestrova::report
