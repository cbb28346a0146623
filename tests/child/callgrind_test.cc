// A callgrind dump through a stand-in vgdb: asked for once, taken only
// whole, and refused when it cannot be told from another.
#include "child/callgrind.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using std::chrono::milliseconds;

constexpr pid_t kPid = 4242;
constexpr const char* kWhole = "events: Ir\\nfn=f\\n1 5\\ntotals: 5\\n";

class DumpTest : public testing::TestDirFixture {
 protected:
  // A vgdb that notes each call in "calls" and runs `on_dump` (shell, in
  // the profile directory; in the background if `later`), then exits with `status`.
  Valgrind valgrind_with(const std::string& on_dump, int status, bool later = false) {
    fs::create_directories(dir_ / "profiles");
    const fs::path vgdb = dir_ / "vgdb";
    std::ofstream(vgdb) << "#!/bin/sh\necho \"$3\" >> '" << (dir_ / "calls").string() << "'\n"
                        << "cd '" << (dir_ / "profiles").string() << "' && (" << on_dump << ") >/dev/null 2>&1"
                        << (later ? " &\n" : "\n")
                        << "echo 'vgdb: gave up waiting' >&2\nexit " << status << "\n";
    fs::permissions(vgdb, fs::perms::owner_all);
    return {.valgrind = "/bin/false", .vgdb = vgdb, .version = "valgrind-3.19.0", .dir = dir_ / "profiles"};
  }
  std::string calls() const {
    std::ifstream in(dir_ / "calls");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::string dump_file(int n) { return "callgrind.out." + std::to_string(kPid) + "." + std::to_string(n); }
};

// vgdb gave up, the dump landed later: it is taken, and no second dump was asked for.
TEST_F(DumpTest, ALateDumpIsTakenAndAskedForOnce) {
  const Valgrind valgrind =
      valgrind_with("sleep 0.3; printf '" + std::string(kWhole) + "' > " + dump_file(1) + ".tmp; mv " + dump_file(1) +
                        ".tmp " + dump_file(1),
                    1, true);
  auto dumped = dump_profile(valgrind, kPid, "ingest", {.limit = milliseconds(20000), .poll = milliseconds(10)});
  ASSERT_TRUE(dumped) << dumped.error();
  EXPECT_EQ(*dumped, dir_ / "profiles" / "ingest.callgrind");
  EXPECT_TRUE(fs::exists(*dumped));
  EXPECT_EQ(calls(), "dump ingest\n");
}

TEST_F(DumpTest, WhatCannotBeTakenIsRefusedWithItsReason) {
  struct Case {
    const char* what;
    std::string on_dump;
    std::string error;
  };
  const Case cases[] = {
      {"a dump cut short", "printf 'events: Ir\\nfn=f\\n1 5\\n' > " + dump_file(1),
       "had no totals after 300 ms: it was cut short"},
      {"two dumps", "printf '" + std::string(kWhole) + "' > " + dump_file(2) + "; printf '" + kWhole + "' > " + dump_file(1),
       "2 profiles of process 4242 appeared"},
      {"nothing at all", "true", "vgdb dump ingest to process 4242 exited with status 1: vgdb: gave up waiting"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_ / "profiles");
    fs::remove(dir_ / "calls");
    const Valgrind valgrind = valgrind_with(c.on_dump, 1);
    auto dumped = dump_profile(valgrind, kPid, "ingest", {.limit = milliseconds(300), .poll = milliseconds(10)});
    ASSERT_FALSE(dumped) << c.what;
    EXPECT_THAT(dumped.error(), HasSubstr(c.error)) << c.what;
    EXPECT_EQ(calls(), "dump ingest\n") << c.what;
  }
}

// A profile left from before would be taken for this phase's: no dump is asked for.
TEST_F(DumpTest, ALeftoverProfileIsRefusedBeforeDumping) {
  const Valgrind valgrind = valgrind_with("true", 0);
  std::ofstream(dir_ / "profiles" / dump_file(3)) << "events: Ir\ntotals: 0\n";
  auto dumped = dump_profile(valgrind, kPid, "search", {.limit = milliseconds(300), .poll = milliseconds(10)});
  ASSERT_FALSE(dumped);
  EXPECT_THAT(dumped.error(), HasSubstr("was left in"));
  EXPECT_THAT(dumped.error(), HasSubstr(dump_file(3)));
  EXPECT_EQ(calls(), "");
}

}  // namespace
}  // namespace kestrova
