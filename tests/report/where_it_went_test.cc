#include "report/judge/where_it_went.h"

#include <gtest/gtest.h>

namespace kestrova::report {
namespace {

// A list of single-name entries, as long as `most` says a full list is.
RunList list_of(std::vector<std::pair<std::string, double>> entries, size_t most = 3) {
  std::vector<std::pair<EntryKey, double>> keyed;
  for (auto& [name, amount] : entries) keyed.push_back({{name}, amount});
  return run_list(keyed, most);
}

EntryChange change_of(const std::vector<EntryChange>& changes, const std::string& name) {
  for (const EntryChange& change : changes) {
    if (change.key == EntryKey{name}) return change;
  }
  ADD_FAILURE() << name << " is not listed";
  return {};
}

TEST(WhereItWent, AListSumsItsEntriesOfOneKeyAndKnowsWhetherItIsFull) {
  const RunList list = run_list({{{"a"}, 5}, {{"b"}, 2}, {{"a"}, 1}}, 3);
  EXPECT_EQ(list.amounts, (std::map<EntryKey, double>{{{"a"}, 6}, {{"b"}, 2}}));
  EXPECT_EQ(list.smallest, 1) << "the smallest as listed, before summing";
  EXPECT_TRUE(list.full);
  EXPECT_FALSE(run_list({{{"a"}, 5}}, 3).full);
}

// What an entry missing from some run's list counts as, and whether the
// side's median is then a bound: the algorithm every list carries.
TEST(WhereItWent, AMissingEntryCountsAsTheMostItCanHaveHad) {
  struct Case {
    const char* what;
    std::vector<RunList> base, next;
    SideMedian base_x, next_x;  // "x"'s medians
    ChangeBound bound;
    bool moved;
  };
  const RunList full_without = list_of({{"a", 9}, {"b", 8}, {"c", 4}});
  const RunList short_without = list_of({{"a", 9}});
  const RunList with = list_of({{"a", 9}, {"x", 7}});
  const Case cases[] = {
      {"in every list", {with, with}, {with, list_of({{"x", 10}})}, {7}, {8.5}, ChangeBound::kExact, true},
      {"new, a short base list names everything", {short_without}, {with}, {0}, {7}, ChangeBound::kExact, true},
      {"new, a full base list held at most its smallest", {full_without}, {with}, {4, true}, {7},
       ChangeBound::kAtLeast, true},
      {"gone from full new lists: at most, a fall", {with}, {full_without}, {7}, {4, true}, ChangeBound::kAtMost, true},
      // At least -3 after a bound of 7 may not be a fall at all.
      {"a bound that cannot tell the sign", {list_of({{"a", 9}, {"b", 8}, {"c", 7}})}, {list_of({{"x", 4}})},
       {7, true}, {4}, ChangeBound::kAtLeast, false},
      {"bounds on both sides", {full_without, with}, {full_without}, {5.5, true}, {4, true},
       ChangeBound::kUnknown, false},
      // One list of three lacks it: the median of 7, 7 and 4 is exact only by luck.
      {"one of three lists full without it", {with, with, full_without}, {with}, {7, true}, {7},
       ChangeBound::kAtLeast, false},
  };
  for (const Case& c : cases) {
    const EntryChange x = change_of(entry_changes(c.base, c.next), "x");
    EXPECT_DOUBLE_EQ(x.base.value, c.base_x.value) << c.what;
    EXPECT_EQ(x.base.at_most, c.base_x.at_most) << c.what;
    EXPECT_DOUBLE_EQ(x.next.value, c.next_x.value) << c.what;
    EXPECT_EQ(x.next.at_most, c.next_x.at_most) << c.what;
    EXPECT_DOUBLE_EQ(x.change, c.next_x.value - c.base_x.value) << c.what;
    EXPECT_EQ(change_bound(x.base, x.next), c.bound) << c.what;
    EXPECT_EQ(moved(x.base, x.next, x.change), c.moved) << c.what;
  }
}

TEST(WhereItWent, LargestChangeFirstThenMostInNewThenByKey) {
  const std::vector<RunList> base = {list_of({{"up", 1}, {"down", 9}, {"flat", 5}, {"tie", 1}}, 10)};
  const std::vector<RunList> next = {list_of({{"up", 5}, {"down", 5}, {"flat", 5}, {"tie", 5}, {"big", 2}}, 10)};
  std::vector<std::string> order;
  for (const EntryChange& change : entry_changes(base, next)) order.push_back(change.key.front());
  EXPECT_EQ(order, (std::vector<std::string>{"down", "tie", "up", "big", "flat"}));
  // The unchanged stays in the whole list; only what moved says where it went.
  const auto named = first_moved(entry_changes(base, next), 10);
  ASSERT_EQ(named.size(), 4u);
  EXPECT_EQ(first_moved(entry_changes(base, next), 2).size(), 2u);
  EXPECT_TRUE(entry_changes({}, next).empty());
  EXPECT_TRUE(entry_changes(base, {}).empty());
}

}  // namespace
}  // namespace kestrova::report
