// Massif's output read from a small real file (trimmed from one run of a
// test program, with one peak and one tree-less snapshot of another run
// joined on), and cut into allocation sites.
#include "profile/massif_file.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child/process.h"
#include "profile/heap_sites.h"
#include "util/writable.h"

namespace kestrova {
namespace {

using ::testing::HasSubstr;

// The three blocks in this run add up to the whole heap, 1048576 + 72704 + 4000 = 1125280 bytes,
// and the tests below find the same figures as snapshots, tree nodes and sites.
const std::filesystem::path kFixture = std::filesystem::path(PROFILE_DATA) / "massif.out";

// Where the test program's own code was mapped in that run.
const std::vector<AddressRange> kProgram = {{0x108000, 0x10d000}};

TEST(MassifFile, ReadsEverySnapshotAndItsTree) {
  auto file = read_massif(kFixture);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->command, "./t");
  EXPECT_EQ(file->time_unit, "ms");
  ASSERT_EQ(file->snapshots.size(), 6u);
  const std::pair<uint64_t, uint64_t> time_and_heap[] = {{0, 0},          {1377, 72704},   {1381, 76704},
                                                         {1381, 1125280}, {1480, 1125280}, {1480, 76704}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(file->snapshots[i].time, time_and_heap[i].first) << i;
    EXPECT_EQ(file->snapshots[i].heap_bytes, time_and_heap[i].second) << i;
    // Only index 4 may carry the mark, so a parser that let it run on into the next snapshot would
    // fail at 5.
    EXPECT_EQ(file->snapshots[i].peak, i == 4) << i;
  }
  EXPECT_FALSE(file->snapshots[5].tree) << "heap_tree=empty";
  const HeapTreeNode& root = *file->snapshots[3].tree;
  EXPECT_EQ(root.bytes, 1125280u);
  // The root sums its callers, so its bytes equal the snapshot's heap_bytes.
  ASSERT_EQ(root.callers.size(), 3u);
  EXPECT_EQ(root.callers[0].frame, "0x1091A6: hold(unsigned long) (/tmp/heapx/t.cc:6)");
  EXPECT_EQ(root.callers[0].callers.at(0).frame, "0x109228: main (/tmp/heapx/t.cc:8)");
  EXPECT_TRUE(file->snapshots[4].tree->callers.at(2).below_threshold);
}

// Each case is matched by a substring, so the message may say more around it, but the line number
// or reason must stay.
TEST(MassifFile, RefusesWhatItCannotRead) {
  const std::string head = "desc: x\ncmd: ./t\ntime_unit: ms\n#-----------\nsnapshot=0\n#-----------\n";
  // In the tree cases the number after `n` is the count of children and the leading spaces are the
  // depth: `n2` with one child after it runs out of input, and a child of `n1` written without its
  // space is not at depth 1.
  const std::pair<std::string, const char*> cases[] = {
      {"desc: x\ncmd: ./t\n", "no \"time_unit:\" line"},
      {head + "time=x\nmem_heap_B=0\n", "line 7: not a time: x"},
      {head + "time=1\n", "a snapshot without its time or heap size"},
      {head + "time=1\nmem_heap_B=5\nheap_tree=detailed\nn2: 5 (heap allocation functions)\n n0: 5 0x1: f (a.c:1)\n",
       "the tree ends early"},
      {head + "time=1\nmem_heap_B=5\nheap_tree=detailed\nn1: 5 (heap allocation functions)\nn0: 5 0x1: f (a.c:1)\n",
       "not a tree node at depth 1"},
      {"time_unit: ms\n#-----------\nwhat is this\n", "line 3: expected \"snapshot=N\""},
  };
  for (const auto& [text, error] : cases) {
    auto file = parse_massif(text);
    ASSERT_FALSE(file) << text;
    EXPECT_THAT(file.error(), HasSubstr(error)) << text;
  }
  auto missing = read_massif("/nonexistent/massif.out");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("/nonexistent/massif.out"));
}

// A phase's file holds the chosen snapshots, numbered from 0, and reads back the same.
TEST(MassifFile, WritesTheChosenSnapshotsBack) {
  auto file = read_massif(kFixture);
  ASSERT_TRUE(file) << file.error();
  // Snapshots 3 and 5 are not neighbours and do not start at 0, so numbers copied through
  // unchanged would show. One has a tree and the other none, which covers both forms. The pointers
  // lead into `file`, which must stay unchanged while they are used.
  const std::string text = massif_text(*file, {&file->snapshots[3], &file->snapshots[5]});
  EXPECT_THAT(text, HasSubstr("#-----------\nsnapshot=0\n#-----------\ntime=1381\n"));
  EXPECT_THAT(text, HasSubstr("#-----------\nsnapshot=1\n#-----------\ntime=1480\n"));
  auto again = parse_massif(text);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->command, "./t");
  ASSERT_EQ(again->snapshots.size(), 2u);
  // Equal although the snapshots were renumbered from 3 and 5 to 0 and 1, so `text` cannot include
  // the `snapshot=N` line.
  EXPECT_EQ(again->snapshots[0].text, file->snapshots[3].text);
  EXPECT_EQ(again->snapshots[1].text, file->snapshots[5].text);

  // ms_print, as the docs show it, reads such a file.
  if (std::system("command -v ms_print >/dev/null 2>&1") != 0) GTEST_SKIP() << "valgrind is not installed";
  const auto kept = std::filesystem::temp_directory_path() / ("ingest-" + std::to_string(::getpid()) + ".massif");
  ASSERT_FALSE(write_whole_file(kept, text));
  const std::string argv[] = {"ms_print", kept.string()};
  auto printed = run_command(argv, {.in = Stream::kNull, .out = Stream::kCapture, .err = Stream::kCapture});
  // Removed before the checks, because a failed ASSERT returns from the test and would leave the
  // file behind.
  std::filesystem::remove(kept);
  ASSERT_TRUE(printed) << printed.error();
  EXPECT_TRUE(printed->status.success()) << printed->output;
  EXPECT_THAT(printed->output, HasSubstr("Number of snapshots: 2"));
  EXPECT_THAT(printed->output, HasSubstr("hold(unsigned long) (/tmp/heapx/t.cc:6)"));
}

// A frame ends in `(file:line)`, in `(in object)` or in neither, and the fields that its form
// lacks come back empty or 0.
TEST(HeapFrame, SplitsWhatMassifPrints) {
  struct Case {
    const char* text;
    uint64_t address;
    const char* function;
    const char* file;
    uint64_t line;
    const char* object;
  };
  // The function's own parentheses must not pass for the location: `g(void (*)(int))` keeps its
  // whole argument list with or without a location after it, and the space in `/src/a b.cc` does
  // not cut the path.
  const Case cases[] = {
      {"0x1091A6: hold(unsigned long) (/tmp/heapx/t.cc:6)", 0x1091A6, "hold(unsigned long)", "/tmp/heapx/t.cc", 6, ""},
      {"0x48FC7B9: ??? (in /usr/lib/libstdc++.so.6)", 0x48FC7B9, "???", "", 0, "/usr/lib/libstdc++.so.6"},
      {"0x10: g(void (*)(int)) (/src/a b.cc:3)", 0x10, "g(void (*)(int))", "/src/a b.cc", 3, ""},
      {"0x10: g(void (*)(int))", 0x10, "g(void (*)(int))", "", 0, ""},
      {"0x20: asn1_array2tree", 0x20, "asn1_array2tree", "", 0, ""},
  };
  for (const Case& c : cases) {
    auto frame = parse_frame(c.text);
    ASSERT_TRUE(frame) << c.text;
    EXPECT_EQ(frame->address, c.address) << c.text;
    EXPECT_EQ(frame->function, c.function) << c.text;
    EXPECT_EQ(frame->file, c.file) << c.text;
    EXPECT_EQ(frame->line, c.line) << c.text;
    EXPECT_EQ(frame->object, c.object) << c.text;
  }
  // The tree's root and the lump below the threshold do not start with an address, so they give no
  // frame.
  EXPECT_FALSE(parse_frame("(heap allocation functions) malloc/new/new[], --alloc-fns, etc."));
  EXPECT_FALSE(parse_frame("in 1 place, below massif's threshold (1.00%)"));
}

TEST(OwnCode, TheNodesExecutableLessTheStandardLibrary) {
  // Two conditions must both hold: the address lies in kProgram, 0x108000 to 0x10d000, and neither
  // the file nor the function belongs to the standard library. The second is needed because
  // templates and inlined code from its headers are compiled into the executable, as at 0x1091CF.
  // `void std::vector<...>` has its return type first, so looking for `std::` only at the start of
  // the name would miss it.
  const std::pair<HeapFrame, bool> cases[] = {
      {{0x1091A6, "hold(unsigned long)", "/tmp/heapx/t.cc", 6, ""}, true},
      {{0x1091A6, "refnode::retain_kb(unsigned long)", "", 0, ""}, true},
      {{0x1091A6, "(anonymous namespace)::helper()", "/src/x.cc", 2, ""}, true},
      {{0x48FC7B9, "hold(unsigned long)", "/tmp/heapx/t.cc", 6, ""}, false},  // a shared library's
      {{0x1091CF, "allocate", "/usr/include/c++/12/bits/new_allocator.h", 137, ""}, false},
      {{0x1091CF, "std::vector<int, std::allocator<int> >::push_back(int const&)", "", 0, ""}, false},
      {{0x1091CF, "void std::vector<int, std::allocator<int> >::_M_realloc_insert<int>(int&&)", "", 0, ""}, false},
      {{0x1091CF, "__gnu_cxx::new_allocator<char>::allocate(unsigned long, void const*)", "", 0, ""}, false},
  };
  for (const auto& [frame, own] : cases) EXPECT_EQ(own_code(frame, kProgram), own) << frame.function;
}

std::vector<std::vector<std::pair<std::string, std::string>>> frames_of(const std::vector<HeapSite>& sites) {
  std::vector<std::vector<std::pair<std::string, std::string>>> out;
  for (const HeapSite& site : sites) {
    out.emplace_back();
    for (const SiteFrame& frame : site.frames) out.back().emplace_back(frame.function, frame.location);
  }
  return out;
}

TEST(HeapSites, CutAtTheFirstFrameOfTheNodesOwnCode) {
  auto file = read_massif(kFixture);
  ASSERT_TRUE(file) << file.error();
  const auto sites = heap_sites(*file->snapshots[3].tree, kProgram, 50);
  ASSERT_EQ(sites.size(), 3u);
  // Sites come largest first, and together they make up the full 1125280 bytes of the snapshot.
  EXPECT_EQ(sites[0].bytes, 1048576u);
  EXPECT_EQ(sites[1].bytes, 72704u);
  EXPECT_EQ(sites[2].bytes, 4000u);
  using Frames = std::vector<std::pair<std::string, std::string>>;
  const auto frames = frames_of(sites);
  // `hold` lies in kProgram and has a line, so it is the first frame kept and its caller `main`
  // follows. The location shows the file's name without its directory.
  EXPECT_EQ(frames[0], (Frames{{"hold(unsigned long)", "t.cc:6"}, {"main", "t.cc:8"}}));
  // No frame of the program's own: the path starts at its first named frame;
  // an unnamed frame further out shows by its address.
  EXPECT_EQ(frames[1], (Frames{{"call_init", "dl-init.c:74"},
                               {"call_init", "dl-init.c:26"},
                               {"_dl_init", "dl-init.c:121"},
                               {"0x401AB9F", "in /usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2"}}));
  // The vector's inlined standard-library frames are dropped.
  EXPECT_EQ(frames[2], (Frames{{"main", "t.cc:8"}}));

  // A lump below massif's threshold is no site; `most` keeps the largest.
  const auto peak = heap_sites(*file->snapshots[4].tree, kProgram, 1);
  ASSERT_EQ(peak.size(), 1u);
  EXPECT_EQ(peak[0].bytes, 1048576u);
  EXPECT_EQ(heap_sites(*file->snapshots[4].tree, kProgram, 50).size(), 2u);
}

// A library linked into the executable without line tables is no site
// where the node's own code has them; a node with none is cut at its first
// frame.
TEST(HeapSites, ALibraryLinkedInIsNotTheSiteWhereTheNodeHasLines) {
  // Both frames lie in kProgram, at 0x109100 and 0x109000, so the address cannot separate library
  // from node. Only the outer frame's line information differs between the two calls.
  auto path_of = [](bool node_has_lines) {
    HeapTreeNode root{.bytes = 64, .frame = "(heap allocation functions) malloc/new/new[], --alloc-fns, etc."};
    HeapTreeNode library{.bytes = 64, .frame = "0x109100: sqlite3Malloc (in /opt/refnode)"};
    library.callers.push_back({.bytes = 64,
                               .frame = node_has_lines ? "0x109000: refnode::Sqlite::exec() (/src/sqlite.cc:40)"
                                                       : "0x109000: refnode::Sqlite::exec() (in /opt/refnode)"});
    root.callers.push_back(std::move(library));
    // The sites are a temporary, and the plain `auto` return type copies the first path out before
    // they go.
    return frames_of(heap_sites(root, kProgram, 50))[0];
  };
  using Frames = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(path_of(true), (Frames{{"refnode::Sqlite::exec()", "sqlite.cc:40"}}));
  EXPECT_EQ(path_of(false), (Frames{{"sqlite3Malloc", ""}, {"refnode::Sqlite::exec()", ""}}));
}

// Past the program's start the unwinder reads the stack's words as frames:
// no part of a site, so runs given other arguments still share their sites.
TEST(HeapSites, StackWordsPastTheStartAreNoFrames) {
  HeapTreeNode root{.bytes = 64, .frame = "(heap allocation functions) malloc/new/new[], --alloc-fns, etc."};
  HeapTreeNode own{.bytes = 64, .frame = "0x109000: make(int) (/src/make.cc:4)"};
  HeapTreeNode word{.bytes = 64, .frame = "0xE: ???"};
  // Like the frame it calls, this one has neither a name nor an object, unlike the unnamed
  // 0x401AB9F in the fixture, which names its object and is kept.
  word.callers.push_back({.bytes = 64, .frame = "0x1FFF00088E: ???"});
  // Joined from the outermost frame inwards, since each node is moved into the one it calls and
  // must be complete by then.
  own.callers.push_back(std::move(word));
  root.callers.push_back(std::move(own));
  EXPECT_EQ(frames_of(heap_sites(root, kProgram, 50))[0],
            (std::vector<std::pair<std::string, std::string>>{{"make(int)", "make.cc:4"}}));
}

// Paths that differ only before the cut are one site.
TEST(HeapSites, PathsAlikeAfterTheCutAreOneSite) {
  HeapTreeNode root{.bytes = 300, .frame = "(heap allocation functions) malloc/new/new[], --alloc-fns, etc."};
  for (uint64_t bytes : {100, 200}) {
    // Gives 0x4000100 and 0x4000200, two different library frames outside kProgram, so the tree
    // has two branches that agree only from `make` outwards.
    HeapTreeNode library{.bytes = bytes,
                         .frame = fmt::format("0x4000{}: std::string::reserve(unsigned long) (in /usr/lib/libstdc++.so.6)", bytes)};
    library.callers.push_back({.bytes = bytes, .frame = "0x109000: make(int) (/src/make.cc:4)"});
    root.callers.push_back(std::move(library));
  }
  const auto sites = heap_sites(root, kProgram, 50);
  ASSERT_EQ(sites.size(), 1u);
  // 100 + 200: merging adds the bytes up.
  EXPECT_EQ(sites[0].bytes, 300u);
  EXPECT_EQ(frames_of(sites)[0], (std::vector<std::pair<std::string, std::string>>{{"make(int)", "make.cc:4"}}));
}

}  // namespace
}  // namespace kestrova
