// The callgrind reader on small hand-written profiles, and on a real one.
#include "profile/callgrind_file.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child/process.h"

namespace kestrova {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks that callgrind text becomes the right totals, self costs, inclusive costs and calls, that
// bad text is refused with a message naming the cause, and that profiles merge by name. Most tests
// feed short literal texts to parse_callgrind; others read a stored two-part dump or one made on
// the spot by valgrind. The helpers reduce a profile to plain values: pairs keeps the reader's
// order, so it also tests the sorting, while totals keys by name and ignores order.
std::vector<std::pair<std::string, uint64_t>> pairs(const Profile& profile) {
  std::vector<std::pair<std::string, uint64_t>> out;
  for (const FunctionCost& f : profile.functions) out.emplace_back(f.name, f.instructions);
  return out;
}

struct Case {
  const char* what;
  const char* text;
  // The whole count over all parts of the text: totals of 10 and 6 in two parts give 16.
  uint64_t instructions;
  // Self costs, largest first. The order is part of the check, so func2 at 700 stands before main
  // at 20 although main comes first in the text.
  std::vector<std::pair<std::string, uint64_t>> functions;
};

TEST(CallgrindFile, ReadsTotalsAndSelfCosts) {
  // In the case with calls, the lines of 400, 400 and 300 after calls= belong to the callees.
  // Counting them as self cost would give 1920 instead of 20 + 100 + 700 = 820, and the totals
  // line would no longer agree.
  const Case cases[] = {
      {"plain names; several cost lines of one function add up",
       "# callgrind format\nevents: Ir\nfl=a.c\nfn=main\n15 90\n16 20\nfn=helper\n3 5\ntotals: 115\n", 115,
       {{"main", 110}, {"helper", 5}}},
      {"a call's line is inclusive cost, not the caller's own",
       "events: Ir\nfl=file1.c\nfn=main\n16 20\ncfn=func1\ncalls=1 50\n16 400\n"
       "cfi=file2.c\ncfn=func2\ncalls=3 20\n16 400\nfn=func1\n51 100\ncfi=file2.c\ncfn=func2\ncalls=2 20\n51 300\n"
       "fl=file2.c\nfn=func2\n20 700\ntotals: 820\n",
       820, {{"func2", 700}, {"func1", 100}, {"main", 20}}},
      {"name compression: defined once, referred to by id; fn and cfn share the ids",
       "events: Ir\nfl=(1) file1.c\nfn=(1) main\n16 20\ncfn=(2) func1\ncalls=1 50\n16 400\n"
       "fn=(2)\n51 100\nfl=(1)\nfn=(1)\n17 1\ntotals: 121\n",
       121, {{"func1", 100}, {"main", 21}}},
      {"subposition compression, hexadecimal addresses, instructions in the second column",
       "positions: instr line\nevents: Dr Ir\nfn=func\n0x80001234 90 1 7\n+3 * 5 8\n+1 +1 6 9\n-4 -1 0 10\ntotals: 7 34\n", 34,
       {{"func", 34}}},
      {"a cost line may leave out trailing events",
       "events: Ir Dr\nfn=f\n1 5\n2\ntotals: 5 0\n", 5, {{"f", 5}}},
      {"recursion levels are one function; demangled names keep their spaces and signs",
       "events: Ir\nfn=(1) kestrova::walk(std::map<int, int> const&)\n1 3\nfn=(2) kestrova::walk(std::map<int, int> const&)'2\n1 4\n"
       "fn=(3) operator==(a, b)\n1 1\ntotals: 8\n",
       8, {{"kestrova::walk(std::map<int, int> const&)", 7}, {"operator==(a, b)", 1}}},
      {"parts (dumps or threads in one file) add up, ids stay defined across them",
       "version: 1\npart: 1\nevents: Ir\nfn=(1) f\n1 10\ntotals: 10\n\npart: 2\npositions: line\nevents: Ir\n"
       "fn=(1)\n1 5\nfn=(2) g\n1 1\ntotals: 6\n",
       16, {{"f", 15}, {"g", 1}}},
      {"jumps, comments, blank lines and unknown headers are no cost",
       "# a comment\ncreator: callgrind-3.19.0\ndesc: Trigger: dump ingest\nevents: Ir\nfn=f\n\njump=3 +2\n"
       "jcnd=1 2 +2\n1 4\nsummary: 4\ntotals: 4\n",
       4, {{"f", 4}}},
      {"a dump of a quiet phase", "events: Ir\nsummary: 0\n\nfn=(5) idle\n\ntotals: 0\n", 0, {}},
  };
  for (const Case& c : cases) {
    auto profile = parse_callgrind(c.text);
    ASSERT_TRUE(profile) << c.what << ": " << profile.error();
    EXPECT_EQ(profile->instructions, c.instructions) << c.what;
    auto functions = pairs(*profile);
    // The reader also lists functions without a cost of their own, such as one that only makes
    // calls. They are dropped here so that a case names just the functions that cost something.
    std::erase_if(functions, [](const auto& f) { return f.second == 0; });
    EXPECT_EQ(functions, c.functions) << c.what;
  }
}

TEST(CallgrindFile, RefusesWhatItCannotRead) {
  // Line numbers count from 1 and point at the line where reading stopped. For a call without its
  // cfn= that is the cost line after calls=, not the calls= line. In the longer of those two cases
  // a new fn= comes between, and the cfn=g before it no longer counts.
  const std::pair<const char*, const char*> cases[] = {
      {"fn=f\n1 2\n", "line 2: a cost line before the \"events:\" line"},
      {"events: Dr\nfn=f\n1 2\n", "line 1: the events do not count instructions"},
      {"events: Ir\n1 2\n", "line 2: a cost line before any \"fn=\""},
      {"events: Ir\nfn=(7)\n1 2\n", "line 2: fn=(7) names nothing defined before"},
      {"events: Ir\nfn=f\n1 x2\n", "line 3: not a cost: x2"},
      {"positions: instr line\nevents: Ir\nfn=f\n+x 1 2\n", "line 4: not a subposition: +x"},
      {"events: Ir\nfn=f\n1 2\ntotals: 3\n", "the totals say 3 instructions, the cost lines add up to 2"},
      {"events: Ir\nfn=f\n1 99999999999999999999999\n", "line 3: not a cost"},
      {"events: Ir\nfn=f\nwhat is this\n", "line 3: neither a cost, a position nor a header"},
      {"events: Ir\nfn=f\ncalls=1 2\n1 5\n", "line 4: a call without a \"cfn=\""},
      {"events: Ir\nfn=f\ncfn=g\nfn=h\ncalls=1 2\n1 5\n", "line 6: a call without a \"cfn=\""},
      {"", "no \"events:\" line"},
      // A dump still being written reads as a smaller count: callgrind writes the totals last.
      {"events: Ir\nfn=f\n1 2\nfn=g\n", "no \"totals:\" line: the profile is incomplete"},
  };
  for (const auto& [text, error] : cases) {
    auto profile = parse_callgrind(text);
    ASSERT_FALSE(profile) << text;
    // A substring is enough, so a case can leave out the rest of a message, as the one with a
    // number too large for 64 bits does.
    EXPECT_THAT(profile.error(), HasSubstr(error)) << text;
  }
}

TEST(CallgrindFile, MergesByNameAndKeepsTheLargest) {
  auto a = parse_callgrind("events: Ir\nfn=f\n1 10\nfn=g\n1 3\ntotals: 13\n");
  auto b = parse_callgrind("events: Ir\nfn=g\n1 9\nfn=h\n1 1\ntotals: 10\n");
  // Both must hold before they are dereferenced below; an expected without a value must not be
  // read.
  ASSERT_TRUE(a && b);
  const Profile sum = merged({*a, *b});
  EXPECT_EQ(sum.instructions, 23u);
  // Merging sorts anew: g has 3 in the first profile, behind f at 10, but 3 + 9 = 12 in the sum
  // puts it in front.
  EXPECT_THAT(pairs(sum), ElementsAre(std::pair<std::string, uint64_t>{"g", 12}, std::pair<std::string, uint64_t>{"f", 10},
                                      std::pair<std::string, uint64_t>{"h", 1}));
  EXPECT_EQ(largest(sum, 2).size(), 2u);
  EXPECT_EQ(largest(sum, 2)[1].name, "f");
  // Asking for more functions than there are gives all of them.
  EXPECT_EQ(largest(sum, 50).size(), 3u);
}

// Self cost beside inclusive cost. The defaulted comparison is what lets whole maps of these be
// compared with one EXPECT_EQ.
struct Totals {
  uint64_t self, inclusive;
  friend bool operator==(const Totals&, const Totals&) = default;
};

std::map<std::string, Totals> totals(const Profile& profile) {
  std::map<std::string, Totals> out;
  for (const FunctionCost& f : profile.functions) out[f.name] = {f.instructions, f.inclusive};
  return out;
}

// Two parts, as a dump of a node's threads can hold them: name compression
// across parts, calls into other files and objects (cfi, cfl, cob), a
// recursion level ("'2") calling itself and its level above, an inlined
// file (fi, fe), and two static functions of one name in two objects.
TEST(CallgrindFile, ReadsTheCallGraph) {
  auto profile = read_callgrind(std::filesystem::path(PROFILE_DATA) / "two_parts.callgrind");
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(profile->instructions, 1000u);
  const std::string run = "refnode::Worker::run()", walk = "refnode::walk(refnode::Node const&, int)",
                    hash = "refnode::hash(std::basic_string_view<char, std::char_traits<char> >)";
  // Inclusive cost is self cost plus the calls that leave the function: run has 20 + 350 + 500 =
  // 870, and start_thread 10 + 870 = 880. The self costs add up to the 1000 above.
  EXPECT_EQ(totals(*profile), (std::map<std::string, Totals>{
                                  {"(below main)", {0, 120}},
                                  {"clone3", {0, 880}},
                                  {"start_thread", {10, 880}},
                                  {run, {20, 870}},
                                  {walk, {350, 500}},  // the level "'2" is the function, its calls to it within
                                  {hash, {500, 500}},
                                  {"main", {20, 120}},
                                  {"helper", {100, 100}},  // one name in two objects is one function
                              }));
  // Sorted by caller, then callee. Calls between the two levels of walk are missing on purpose: as
  // calls of a function to itself they would count its cost again.
  EXPECT_EQ(profile->calls, (std::vector<CallCost>{
                                {"(below main)", "main", 120},
                                {"clone3", "start_thread", 880},
                                {"main", "helper", 100},
                                {run, hash, 350},
                                {run, walk, 500},
                                {walk, hash, 150},  // from both levels
                                {"start_thread", run, 870},
                            }));
}

TEST(CallgrindFile, MergesCallGraphs) {
  auto a = parse_callgrind("events: Ir\nfn=main\n1 1\ncfn=f\ncalls=1 1\n1 10\nfn=f\n1 10\ntotals: 11\n");
  auto b = parse_callgrind(
      "events: Ir\nfn=main\n1 2\ncfn=f\ncalls=1 1\n1 4\ncfn=g\ncalls=1 1\n1 3\nfn=f\n1 4\nfn=g\n1 3\ntotals: 9\n");
  ASSERT_TRUE(a && b);
  const Profile sum = merged({*a, *b});
  // The call both profiles have adds up, 10 + 4 = 14; the one only the second has is carried over
  // as it is.
  EXPECT_EQ(sum.calls, (std::vector<CallCost>{{"main", "f", 14}, {"main", "g", 3}}));
  // Inclusive costs must fit the merged calls: main has 1 + 2 = 3 of its own, and 3 + 14 + 3 = 20
  // with them.
  EXPECT_EQ(totals(sum), (std::map<std::string, Totals>{{"main", {3, 20}}, {"f", {14, 14}}, {"g", {3, 3}}}));
}

TEST(CallgrindFile, NamesTheFileItCannotRead) {
  auto profile = read_callgrind("/nonexistent/callgrind.out");
  ASSERT_FALSE(profile);
  EXPECT_THAT(profile.error(), HasSubstr("/nonexistent/callgrind.out"));
}

// A real dump of a C++ program: its totals agree with its cost lines (which
// the reader checks) and its names are demangled.
TEST(CallgrindFile, ReadsARealDump) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "valgrind cannot run a program built with a sanitizer";
#endif
  if (std::system("command -v valgrind >/dev/null 2>&1") != 0) GTEST_SKIP() << "valgrind is not installed";
  // The process ID keeps test programs running at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("callgrind-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string out = (dir / "out").string();
  // This test program itself, listing its tests: quick, and C++ throughout.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Listing also keeps the child from running this very test, which would start valgrind again
  // inside valgrind.
  const std::string argv[] = {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, self, "--gtest_list_tests"};
  auto ran = run_command(argv, {.in = Stream::kNull, .out = Stream::kNull, .err = Stream::kNull});
  ASSERT_TRUE(ran && ran->status.success());
  auto profile = read_callgrind(out);
  // Removed before the result is checked, so a dump that cannot be read leaves no directory behind
  // either.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_GT(profile->instructions, 100000u);
  bool demangled = false;
  // A mangled C++ name has no "::" in it, so one name with it shows that the names were demangled.
  for (const FunctionCost& f : profile->functions) demangled |= f.name.find("::") != std::string::npos;
  EXPECT_TRUE(demangled);
  uint64_t sum = 0;
  for (const FunctionCost& f : profile->functions) sum += f.instructions;
  // Added up from the finished functions, so a cost lost or doubled while lines are grouped by
  // name would show here.
  EXPECT_EQ(sum, profile->instructions);
}

}  // namespace
}  // namespace kestrova
