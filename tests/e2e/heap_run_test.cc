// --heap against the reference node with heaptrack's library loaded, the
// node given as a script that execs it with the knobs that keep a known
// amount on the heap and make a known number of allocations per episode.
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

constexpr uint64_t kEpisodes = 40;
constexpr uint64_t kRetainKb = 256;
constexpr uint64_t kChurn = 1000;

std::string read(const fs::path& path) { return read_all(path).value_or(""); }

class HeapTest : public TestDirFixture {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "heaptrack's allocator hooks and a sanitizer's do not mix";
#endif
    if (std::system("command -v heaptrack >/dev/null 2>&1") != 0) GTEST_SKIP() << "heaptrack is not installed";
    fs::create_directories(dir_ / "tmp");
  }
};

TEST_F(HeapTest, EachPhasesPeakCountsAndSitesOfTheBinaryAScriptExecs) {
  const fs::path script = dir_ / "node.sh";
  std::ofstream(script) << "#!/bin/sh\nexec " << REFNODE_BIN << " \"$@\" --retain-kb " << kRetainKb << " --churn "
                        << kChurn << "\n";
  fs::permissions(script, fs::perms::owner_all);
  const Outcome o = run_kestrova({.args = {"--server-bin", script.string(), "--n", std::to_string(kEpisodes),
                                           "--queries", "4", "--heap", "--out", "r.json", "--detail", "d.json"},
                                  .env = {{"TMPDIR", (dir_ / "tmp").string()}},
                                  .cwd = dir_});
  ASSERT_EQ(o.status, 0) << o.err();
  EXPECT_THAT(o.err(), HasSubstr("kestrova: --heap: the node runs with heaptrack "));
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
    // Each node's whole counts are its first phase's: the first's ingest's, the relaunched one's restart's.
    EXPECT_EQ(phase.contains("heap_allocations"), std::string(name) == "ingest" || std::string(name) == "restart")
        << name;
    // The node's blocks are held from ingest on; the relaunched node has none.
    const json& top = sites[0];
    if (std::string(name) == "restart") {
      EXPECT_LT(phase["heap_peak_bytes"].get<uint64_t>(), phases["search"]["heap_peak_bytes"].get<uint64_t>());
      continue;
    }
    // The knob's blocks are the largest site, named by the knob's own function
    // and line; the last episode's may fall a clock step past ingest's end.
    const uint64_t least = std::string(name) == "ingest" ? retained - 2 * kRetainKb * 1024 : retained;
    EXPECT_GE(phase["heap_peak_bytes"].get<uint64_t>(), least) << name;
    EXPECT_GE(top["bytes"].get<uint64_t>(), least) << name << ": " << top.dump();
    EXPECT_LE(top["bytes"].get<uint64_t>(), retained) << name << ": " << top.dump();
    EXPECT_TRUE(top["frames"][0][0].get<std::string>().starts_with("refnode::retain_kb")) << top.dump();
    EXPECT_TRUE(top["frames"][0][1].get<std::string>().starts_with("knobs.cc:")) << top.dump();
  }
  // The churn knob's allocations, each one temporary, are ingest's most
  // frequent site, every one of them.
  const json& ingest = phases["ingest"];
  const uint64_t churned = kEpisodes * kChurn;
  EXPECT_GE(ingest["heap_allocations"].get<uint64_t>(), churned);
  EXPECT_GE(ingest["heap_temporary_allocations"].get<uint64_t>(), churned);
  EXPECT_GT(ingest["heap_allocated_bytes"].get<uint64_t>(), churned * 64);
  const json& churn = ingest["heap_allocation_sites"][0];
  EXPECT_EQ(churn["allocations"].get<uint64_t>(), churned) << churn.dump();
  EXPECT_TRUE(churn["frames"][0][0].get<std::string>().starts_with("refnode::churn")) << churn.dump();

  // Each life's whole trace: its peak, what it left allocated, its allocations.
  const json& heaptrack = detail["run"]["heaptrack"];
  EXPECT_TRUE(heaptrack["version"].get<std::string>().starts_with("heaptrack ")) << heaptrack.dump();
  ASSERT_EQ(heaptrack["lives"].size(), 2u) << heaptrack.dump();
  // The first life's set-up and stop are in no phase of its own.
  EXPECT_GE(heaptrack["lives"][0]["heap_peak_bytes"].get<uint64_t>(),
            std::max({phases["ingest"]["heap_peak_bytes"].get<uint64_t>(),
                      phases["enrich"]["heap_peak_bytes"].get<uint64_t>(),
                      phases["search"]["heap_peak_bytes"].get<uint64_t>()}));
  EXPECT_GT(heaptrack["lives"][1]["leaked_bytes"].get<uint64_t>(), 0u);
  EXPECT_EQ(detail["run"]["options"]["heap"], true);
  EXPECT_FALSE(detail["run"].contains("valgrind"));

  // The traces stay beside the detail document, one a life.
  const fs::path kept = dir_ / "d.heaptrack";
  EXPECT_EQ(heaptrack["traces"], kept.string());
  EXPECT_TRUE(fs::exists(kept / "life1.trace"));
  EXPECT_TRUE(fs::exists(kept / "life2.trace"));
  // Nothing of the run is left in the temporary directory.
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

}  // namespace
}  // namespace kestrova::testing
