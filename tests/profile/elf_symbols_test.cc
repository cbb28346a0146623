// Whether a node binary carries names: this test program has them, a
// stripped copy has not, until its debugging file is installed apart.
#include "profile/elf_symbols.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child/process.h"
#include "support/test_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Checks has_symbols on this test program, on a stripped copy before and after a debugging file is
// installed for it, and on paths that are no ELF file. The copies come from objcopy through
// copy_with, and everything is written under the fixture's dir_.
class ElfSymbolsTest : public testing::TestDirFixture {
 protected:
  // A copy of this program run through `tool` with `args`; false when it failed.
  bool copy_with(const std::string& tool, std::vector<std::string> args, const fs::path& to) {
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), args.begin(), args.end());
    // Resolved in this process: objcopy opening /proc/self/exe would find itself.
    argv.push_back(fs::read_symlink("/proc/self/exe").string());
    argv.push_back(to.string());
    auto ran = run_command(argv, {.in = Stream::kNull, .out = Stream::kNull, .err = Stream::kNull});
    return ran && ran->status.success();
  }
};

TEST_F(ElfSymbolsTest, ASymbolTableOrAnInstalledDebugFile) {
  // The debug directory does not exist yet, so the answer must come from the program's own symbol
  // table.
  auto self = has_symbols("/proc/self/exe", dir_ / "debug");
  ASSERT_TRUE(self) << self.error();
  EXPECT_TRUE(*self);

  const fs::path stripped = dir_ / "stripped";
  if (!copy_with("objcopy", {"--strip-all"}, stripped)) GTEST_SKIP() << "objcopy is not installed";
  auto none = has_symbols(stripped, dir_ / "debug");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  // Debian's way: the names in /usr/lib/debug/.build-id/xx/yyyy.debug.
  const std::string argv[] = {"readelf", "--notes", stripped.string()};
  auto notes = run_command(argv, {.in = Stream::kNull, .out = Stream::kCapture, .err = Stream::kNull});
  ASSERT_TRUE(notes && notes->status.success());
  const auto at = notes->output.find("Build ID: ");
  if (at == std::string::npos) GTEST_SKIP() << "this build has no build ID";
  // The label is 10 characters long, and the ID runs from there to the end of the line.
  const std::string id = notes->output.substr(at + 10, notes->output.find('\n', at) - at - 10);
  fs::create_directories(dir_ / "debug" / ".build-id" / id.substr(0, 2));
  // Made from the unstripped program, whose build ID the stripped copy shares. For an ID of ab12cd
  // the file is ab/12cd.debug.
  ASSERT_TRUE(copy_with("objcopy", {"--only-keep-debug"},
                        dir_ / "debug" / ".build-id" / id.substr(0, 2) / (id.substr(2) + ".debug")));
  auto installed = has_symbols(stripped, dir_ / "debug");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(*installed);
}

TEST_F(ElfSymbolsTest, WhatIsNoELFFileSaysSo) {
  const fs::path script = dir_ / "node.sh";
  std::ofstream(script) << "#!/bin/sh\nexec /bin/true\n";
  // Both must give an error, not false, which would mean a readable binary without names.
  for (const fs::path& path : {script, dir_ / "missing"}) {
    auto symbols = has_symbols(path);
    ASSERT_FALSE(symbols) << path;
    EXPECT_THAT(symbols.error(), HasSubstr(path.string()));
  }
}

}  // namespace
}  // namespace kestrova
