// --instructions against the reference node under valgrind, the node given
// as a script that execs it, as users and the A/B knobs give it.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/kestrova_process.h"
#include "profile/callgrind_file.h"
#include "support/test_dir.h"

namespace kestrova::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The shell commands a document shows (lines of its ``` blocks) that start
// with `program`.
std::vector<std::string> documented_commands(const fs::path& document, const std::string& program) {
  std::vector<std::string> commands;
  std::istringstream lines(read(document));
  bool in_block = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("```")) {
      in_block = !in_block;
    } else if (in_block && line.starts_with(program + " ")) {
      commands.push_back(line);
    }
  }
  return commands;
}

class InstructionsTest : public TestDirFixture {
 protected:
  void SetUp() override {
    if (std::system("command -v valgrind >/dev/null 2>&1") != 0) GTEST_SKIP() << "valgrind is not installed";
    fs::create_directories(dir_ / "tmp");
  }

  // A script that execs the reference node with `knobs`.
  fs::path node_script(const std::string& knobs) {
    const fs::path script = dir_ / "node.sh";
    std::ofstream(script) << "#!/bin/sh\nexec " << REFNODE_BIN << " \"$@\" " << knobs << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }

  Outcome run(const fs::path& node, std::vector<std::string> more) {
    std::vector<std::string> args = {"--server-bin", node.string(), "--n", "5", "--queries", "4", "--instructions"};
    args.insert(args.end(), more.begin(), more.end());
    return run_kestrova({.args = std::move(args), .env = {{"TMPDIR", (dir_ / "tmp").string()}}, .cwd = dir_});
  }
};

TEST_F(InstructionsTest, CountsEachPhaseOfTheBinaryAScriptExecs) {
  // A budget far below what any node uses: under valgrind, whose memory the
  // node's is partly, it is not checked, and a line says so.
  const Outcome o = run(node_script("--ingest-work 1000"),
                        {"--out", "r.json", "--detail", "d.json", "--budget-bytes", "1048576"});
  ASSERT_EQ(o.status, 0) << o.err();
  EXPECT_THAT(o.err(), HasSubstr("kestrova: the memory budget is not checked: under valgrind the node's memory is "
                                 "partly valgrind's\n"));
  EXPECT_THAT(o.err(), HasSubstr("kestrova: --instructions: the node runs under valgrind-"));
  EXPECT_THAT(o.err(), HasSubstr("the enrich stall are 20 times as long\n"));
  EXPECT_THAT(o.err(), HasSubstr("kestrova: node instructions: ingest "));

  // The results file keeps its shape; the figures are the detail document's.
  EXPECT_EQ(read(dir_ / "r.json").find("instructions"), std::string::npos);
  const json detail = json::parse(read(dir_ / "d.json"))["detail"];
  const json& phases = detail["phases"];
  for (const char* name : {"ingest", "search", "restart"}) {
    const json& phase = phases[name];
    ASSERT_TRUE(phase.contains("node_instructions")) << name << ": " << phase.dump();
    EXPECT_GT(phase["node_instructions"].get<uint64_t>(), 100000u) << name;
    const json& functions = phase["functions"];
    ASSERT_FALSE(functions.empty()) << name;
    EXPECT_LE(functions.size(), 50u) << name;
    for (size_t i = 1; i < functions.size(); ++i) {
      EXPECT_GE(functions[i - 1][1].get<uint64_t>(), functions[i][1].get<uint64_t>()) << name;
    }
  }
  EXPECT_FALSE(phases["enrich"].contains("node_instructions"));
  EXPECT_EQ(phases["enrich"]["missing"]["node_instructions"], "counted with ingest's");
  // The knob's work is counted, under its own name: the node is the binary,
  // not the script.
  bool knob = false;
  for (const json& f : phases["ingest"]["functions"]) knob |= f[0].get<std::string>().starts_with("refnode::hash_rounds");
  EXPECT_TRUE(knob) << phases["ingest"]["functions"].dump();

  const json& valgrind = detail["run"]["valgrind"];
  EXPECT_TRUE(valgrind["version"].get<std::string>().starts_with("valgrind-"));
  EXPECT_EQ(valgrind["limit_scale"], 20);
  EXPECT_THAT(valgrind["options"].get<std::vector<std::string>>(), ::testing::Contains("--trace-children=yes"));
  EXPECT_EQ(detail["run"]["options"]["instructions"], true);

  // The profiles stay beside the detail document; ingest's figure is its
  // own dump and enrich's.
  const fs::path kept = dir_ / "d.callgrind";
  EXPECT_EQ(valgrind["profiles"], kept.string());
  uint64_t ingest_and_enrich = 0;
  for (const char* name : {"ingest", "enrich"}) {
    auto profile = read_callgrind(kept / (std::string(name) + ".callgrind"));
    ASSERT_TRUE(profile) << profile.error();
    ingest_and_enrich += profile->instructions;
  }
  EXPECT_EQ(phases["ingest"]["node_instructions"].get<uint64_t>(), ingest_and_enrich);
  for (const char* name : {"search", "restart"}) {
    auto profile = read_callgrind(kept / (std::string(name) + ".callgrind"));
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(phases[name]["node_instructions"].get<uint64_t>(), profile->instructions) << name;
  }
  // Each counted phase's call graph reaches the knob's function from an
  // entry point: the function has a caller, and every call names functions
  // of the graph.
  for (const char* name : {"ingest", "search", "restart"}) {
    const json& graph = phases[name]["call_graph"];
    ASSERT_FALSE(graph["functions"].empty()) << name;
    for (const json& call : graph["calls"]) {
      EXPECT_LT(call[0].get<size_t>(), graph["functions"].size()) << name;
      EXPECT_LT(call[1].get<size_t>(), graph["functions"].size()) << name;
    }
  }
  const json& ingest_graph = phases["ingest"]["call_graph"];
  std::optional<size_t> hash;
  for (size_t i = 0; i < ingest_graph["functions"].size(); ++i) {
    if (ingest_graph["functions"][i][0].get<std::string>().starts_with("refnode::hash_rounds")) hash = i;
  }
  ASSERT_TRUE(hash) << "the knob's function in ingest's graph";
  bool called = false;
  for (const json& call : ingest_graph["calls"]) called |= call[1].get<size_t>() == *hash;
  EXPECT_TRUE(called) << "the knob's function has its caller in the graph";

  // The docs' callgrind_annotate commands work on the kept profiles, as
  // written there (they name run.detail.callgrind).
  fs::create_directory_symlink(kept, dir_ / "run.detail.callgrind");
  const auto commands = documented_commands(fs::path(SOURCE_DIR) / "docs" / "instruction-counts.md", "callgrind_annotate");
  ASSERT_GE(commands.size(), 2u);
  for (const std::string& command : commands) {
    const std::string shell = "cd '" + dir_.string() + "' && " + command + " > annotated.txt 2> annotate-errors.txt";
    ASSERT_EQ(std::system(shell.c_str()), 0) << command << ": " << read(dir_ / "annotate-errors.txt");
    // More than the one line a misread dump leaves: the node's own code.
    const std::string annotated = read(dir_ / "annotated.txt");
    EXPECT_THAT(annotated, HasSubstr("refnode::")) << command << ":\n" << annotated;
    EXPECT_EQ(read(dir_ / "annotate-errors.txt"), "") << command;
  }

  // Nothing of the run is left in the temporary directory.
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

}  // namespace
}  // namespace kestrova::testing
