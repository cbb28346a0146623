// --heap against the reference node under valgrind's massif, the node given
// as a script that execs it, with the knob that keeps a known amount on the
// heap per episode.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child/process.h"
#include "e2e/kestrova_process.h"
#include "support/test_dir.h"
#include "util/read_all.h"

namespace kestrova::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

constexpr uint64_t kEpisodes = 5;
constexpr uint64_t kRetainKb = 256;

std::string read(const fs::path& path) { return read_all(path).value_or(""); }

class HeapTest : public TestDirFixture {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "valgrind cannot run a program built with a sanitizer";
#endif
    if (std::system("command -v valgrind >/dev/null 2>&1") != 0) GTEST_SKIP() << "valgrind is not installed";
    fs::create_directories(dir_ / "tmp");
  }
};

TEST_F(HeapTest, EachPhasesPeakAndItsSitesOfTheBinaryAScriptExecs) {
  const fs::path script = dir_ / "node.sh";
  std::ofstream(script) << "#!/bin/sh\nexec " << REFNODE_BIN << " \"$@\" --retain-kb " << kRetainKb << "\n";
  fs::permissions(script, fs::perms::owner_all);
  const Outcome o = run_kestrova({.args = {"--server-bin", script.string(), "--n", std::to_string(kEpisodes),
                                           "--queries", "4", "--heap", "--out", "r.json", "--detail", "d.json"},
                                  .env = {{"TMPDIR", (dir_ / "tmp").string()}},
                                  .cwd = dir_});
  ASSERT_EQ(o.status, 0) << o.err();
  EXPECT_THAT(o.err(), HasSubstr("kestrova: --heap: the node runs under valgrind-"));
  EXPECT_THAT(o.err(), HasSubstr("kestrova: node heap peaks (bytes): ingest "));
  EXPECT_THAT(o.err(), ::testing::Not(HasSubstr("no symbol table"))) << "a script says nothing of its binary";

  // The results file keeps its shape; the figures are the detail document's.
  EXPECT_EQ(read(dir_ / "r.json").find("heap"), std::string::npos);
  const json detail = json::parse(read(dir_ / "d.json"))["detail"];
  const json& phases = detail["phases"];
  const uint64_t retained = kEpisodes * kRetainKb * 1024;
  for (const char* name : {"ingest", "enrich", "search", "restart"}) {
    const json& phase = phases[name];
    ASSERT_TRUE(phase.contains("heap_peak_bytes")) << name << ": " << phase.dump();
    EXPECT_GT(phase["heap_peak_bytes"].get<uint64_t>(), 100000u) << name;
    const json& sites = phase["heap_sites"];
    ASSERT_FALSE(sites.empty()) << name;
    EXPECT_LE(sites.size(), 50u) << name;
    for (size_t i = 1; i < sites.size(); ++i) {
      EXPECT_GE(sites[i - 1]["bytes"].get<uint64_t>(), sites[i]["bytes"].get<uint64_t>()) << name;
    }
    // The node's blocks are held from ingest on; the relaunched node has none.
    const json& top = sites[0];
    if (std::string(name) == "restart") {
      EXPECT_LT(phase["heap_peak_bytes"].get<uint64_t>(), phases["search"]["heap_peak_bytes"].get<uint64_t>());
      continue;
    }
    EXPECT_GE(phase["heap_peak_bytes"].get<uint64_t>(), retained) << name;
    // The knob's blocks are the largest site, named by the knob's own function and line.
    EXPECT_EQ(top["bytes"].get<uint64_t>(), retained) << name << ": " << top.dump();
    EXPECT_TRUE(top["frames"][0][0].get<std::string>().starts_with("refnode::retain_kb")) << top.dump();
    EXPECT_TRUE(top["frames"][0][1].get<std::string>().starts_with("knobs.cc:")) << top.dump();
  }

  const json& valgrind = detail["run"]["valgrind"];
  EXPECT_EQ(valgrind["tool"], "massif");
  EXPECT_EQ(valgrind["limit_scale"], 20);
  EXPECT_THAT(valgrind["options"].get<std::vector<std::string>>(),
              ::testing::IsSupersetOf({"--tool=massif", "--trace-children=yes", "--soname-synonyms=somalloc=NONE"}));
  EXPECT_EQ(detail["run"]["options"]["heap"], true);
  EXPECT_EQ(detail["run"]["options"]["instructions"], false);

  // Each phase's snapshots stay beside the detail document, and ms_print,
  // as the docs show it, reads them.
  const fs::path kept = dir_ / "d.massif";
  EXPECT_EQ(valgrind["profiles"], kept.string());
  for (const char* name : {"ingest", "enrich", "search", "restart"}) {
    const std::string argv[] = {"ms_print", (kept / (std::string(name) + ".massif")).string()};
    auto printed = run_command(argv, {.in = Stream::kNull, .out = Stream::kCapture, .err = Stream::kNull});
    ASSERT_TRUE(printed) << printed.error();
    EXPECT_TRUE(printed->status.success()) << name;
    EXPECT_THAT(printed->output, HasSubstr("Number of snapshots:")) << name;
    if (std::string(name) != "restart") EXPECT_THAT(printed->output, HasSubstr("refnode::retain_kb")) << name;
  }
  // Nothing of the run is left in the temporary directory.
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

}  // namespace
}  // namespace kestrova::testing
