// The command line and the run frame, driven through the real binary.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/kestrova_process.h"
#include "support/eventually.h"
#include "support/test_dir.h"

namespace kestrova::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs the real kestrova program as a child process in a test directory and checks its exit
// status, standard output and standard error, the last often write by write. run() serves the
// plain cases; tests that need another environment call run_kestrova directly, and those that act
// in mid-run hold a KestrovaProcess, wait for a line on its standard error, act, then call
// finish(). The node behind --server-bin is a fake, the reference node, a script or /bin/true.
// TMPDIR points into the test directory, so an empty scratch_dirs() after a run means nothing was
// left there. Expected statuses are 2 when set-up or arguments fail, 1 when a run fails later, and
// 128 plus the signal number after an interrupt.
class CliTest : public testing::TestDirFixture {
 protected:
  // The directory has to exist before a test looks for leftovers: scratch_dirs() iterates it, and
  // directory_iterator throws when it is missing.
  void SetUp() override {
    tmp_ = dir_ / "tmp";
    fs::create_directories(tmp_);
  }

  // The working directory is dir_, so a relative --out such as r.json, and the default
  // kestrova.json, land where the tests look for them.
  Outcome run(std::vector<std::string> args) {
    return run_kestrova({.args = std::move(args), .env = {{"TMPDIR", tmp_.string()}, {"GITHUB_SHA", "abc"}},
                         .cwd = dir_});
  }
  // Lists whatever is in tmp_, plain files included, so a stray file fails an emptiness check just
  // as a directory does. A directory passed with --data-dir lies elsewhere in these tests and is
  // not counted.
  std::vector<fs::path> scratch_dirs() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(tmp_)) found.push_back(entry.path());
    return found;
  }
  // A file that cannot be opened reads as an empty string, not as an error. A check that some text
  // is absent therefore needs another one beside it that shows the file had content.
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Kept apart from dir_ itself, where tests put results, data directories and helper scripts that
  // must not count as leftovers.
  fs::path tmp_;
};

// What users see and scripts may parse, written out here rather than taken
// from the program's own constant.
const std::string kHelpOutput = R"(kestrova — synthetic memory benchmark for vantorel (zero network, zero LLM spend)

USAGE:
    kestrova [OPTIONS]

OPTIONS:
    --server-bin <path>    vantorel binary to drive     [default: target/release/vantorel]
    --models-dir <dir>     HF cache to seed offline      [default: data/models]
    --data-dir <dir>       scratch data dir              [default: a temp dir, auto-removed]
    --out <path>           JSON results file             [default: kestrova.json]
    --log <path>           child stdout/stderr log       [default: <data-dir>/node.log]
    --n <count>            episodes to ingest            [default: 2000]
    --groups <count>       distinct group_ids            [default: 4]
    --sessions <count>     sessions per group            [default: 8]
    --queries <count>      searches in the search phase  [default: 200]
    --budget-bytes <n>     VANTOREL_MEMORY_BUDGET_BYTES  [default: 2147483648]
                           (a phase whose peak is over it fails)
    --enrich-timeout-s <n> max wait for enrichment       [default: 1800]
    --enrich-stall-s <n>   give up after no progress for [default: 120]
    --keep-data            do not delete the scratch data dir
    --version              print the version
    --detail <path>        write per-call latency, node CPU, exact peaks and the run record
    --instructions         count the node's instructions per phase (runs it under valgrind)
    --load-rps <n>         calls per second in the load phase [default: off]
    --load-s <n>           length of the load phase in seconds [default: 30]
    --heap                 attribute the node's heap per phase (runs it with heaptrack)
    -h, --help             print this help

The node embeds with the small local model gte-small. Seed --models-dir with
its snapshot for an offline run (a copy ships at data/models); without a seed
the node downloads the model once into <data-dir>/models.

EXAMPLE:
    kestrova --n 200 --out kestrova.json

)";

// The unknown option after the flag shows that reading stops at the help flag: were it read too,
// the status would be 2 with an error, as in the next test.
TEST_F(CliTest, HelpPrintsTheUsageAndAnEmptyLine) {
  for (const char* flag : {"--help", "-h"}) {
    Outcome o = run({flag, "--bogus"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, kHelpOutput);
    EXPECT_EQ(o.err(), "");
  }
}

TEST_F(CliTest, BadArgumentsExitWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit number can hold, so it must be
  // refused and not wrap to 0. The byte 0xff cannot occur in UTF-8; the message shows it as the
  // replacement character U+FFFD, whose three bytes are ef bf bd. Arguments are counted from 1
  // without the program name, which makes the bad one number 2.
  const Case cases[] = {
      {{"--n"}, "kestrova: --n requires a value\n"},
      {{"--n", "18446744073709551616"}, "kestrova: not a number: \"18446744073709551616\"\n"},
      {{"--bogus"}, "kestrova: unknown argument \"--bogus\"\n\n" + kHelpOutput},
      {{"--out", "\xff"}, "kestrova: argument 2 is not valid UTF-8: \"\xef\xbf\xbd\"\n"},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.args[0];
    EXPECT_EQ(o.err(), c.err);
    EXPECT_EQ(o.out, "");
  }
}

// kestrova-ab checks the options of its runs by putting "--help --version"
// after them: kestrova reads its options in order, so good ones print the
// usage and run nothing, a bad one fails first with its error, and one left
// wanting a value takes "--help" as it and leaves --version to answer.
TEST_F(CliTest, OptionsBeforeHelpAreCheckedWithoutARun) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // The first case names a node that does not exist and still gets status 0, so that path must not
  // be looked at while options are being read. In the last, --n takes the appended --help as its
  // value and fails because it is not a number.
  const Case cases[] = {
      {{"--server-bin", "no/such/node", "--n", "200", "--load-rps", "50"}, 0, kHelpOutput, ""},
      {{"--n", "200", "--nonsense"}, 2, "", "kestrova: unknown argument \"--nonsense\"\n\n" + kHelpOutput},
      {{"--n"}, 2, "", "kestrova: not a number: \"--help\"\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--help", "--version"});
    Outcome o = run(args);
    EXPECT_EQ(o.status, c.status) << c.args.back();
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err(), c.err);
  }
  // A path option accepts any text, so --log swallows --help without an error and --version is
  // then read as an option. The status is 0 here as well; what tells this from a complete set of
  // options is the output, a version line in place of the usage.
  Outcome wanting = run({"--log", "--help", "--version"});
  EXPECT_EQ(wanting.status, 0);
  EXPECT_TRUE(std::regex_match(wanting.out, std::regex("kestrova [^ \n]+\n"))) << wanting.out;
  EXPECT_TRUE(scratch_dirs().empty());
  EXPECT_FALSE(fs::exists(dir_ / "kestrova.json"));
}

TEST_F(CliTest, MissingNodeExecutableCreatesNothing) {
  Outcome o = run({"--server-bin", "no/such/node"});
  EXPECT_EQ(o.status, 2);
  // The error and the advice on building the node are separate writes, so they are compared one by
  // one. The ASSERT guards the indexing below.
  ASSERT_EQ(o.err_writes.size(), 2u);
  EXPECT_EQ(o.err_writes[0], "kestrova: --server-bin no/such/node not found: No such file or directory\n");
  EXPECT_TRUE(o.err_writes[1].starts_with("kestrova: build the node first"));
  EXPECT_NE(o.err_writes[1].find("--server-bin"), std::string::npos);
  EXPECT_TRUE(scratch_dirs().empty());
}

// Without the profiler's tools nothing is started and the line says what to
// install: valgrind and vgdb beside it for --instructions, heaptrack and its
// library beside it for --heap.
TEST_F(CliTest, AProfilerWithoutItsToolsIsASetupFailure) {
  const fs::path empty = dir_ / "empty-path";
  const fs::path valgrind_only = dir_ / "valgrind-only";
  const fs::path heaptrack_only = dir_ / "heaptrack-only";
  for (const fs::path& dir : {empty, valgrind_only, heaptrack_only}) fs::create_directories(dir);
  // Links to /bin/true give the first tool a name that can be found and executed, so the check
  // gets past it and has to report the second one.
  fs::create_symlink("/bin/true", valgrind_only / "valgrind");
  fs::create_symlink("/bin/true", heaptrack_only / "heaptrack");
  const std::string valgrind = "(install the Debian package valgrind)\n";
  const std::string heaptrack = "(install the Debian packages heaptrack and libheaptrack)\n";
  // Heaptrack's library is expected relative to the directory where heaptrack was found, not to
  // the link's target: with the tool in dir_/heaptrack-only, the path named is
  // dir_/lib/heaptrack/libheaptrack_preload.so, one level up and then down into lib.
  const std::tuple<const char*, fs::path, std::string> cases[] = {
      {"--instructions", empty, "kestrova: --instructions: valgrind is not installed " + valgrind},
      {"--instructions", valgrind_only, "kestrova: --instructions: vgdb is not installed " + valgrind},
      {"--heap", empty, "kestrova: --heap: heaptrack is not installed " + heaptrack},
      {"--heap", heaptrack_only,
       "kestrova: --heap: " + (dir_ / "lib/heaptrack/libheaptrack_preload.so").string() + " is not installed " +
           heaptrack},
  };
  for (const auto& [mode, path, line] : cases) {
    // PATH is this one directory and nothing else, so tools installed on the machine cannot
    // satisfy the check.
    Outcome o = run_kestrova({.args = {"--server-bin", FAKE_NODE_BIN, mode},
                              .env = {{"TMPDIR", tmp_.string()}, {"PATH", path.string()}},
                              .cwd = dir_});
    EXPECT_EQ(o.status, 2) << mode;
    ASSERT_EQ(o.err_writes.size(), 1u) << o.err();
    EXPECT_EQ(o.err_writes[0], line);
    EXPECT_TRUE(scratch_dirs().empty());
    EXPECT_FALSE(fs::exists(dir_ / "kestrova.json"));
  }
}

// A node binary without a symbol table is named at set-up; one with
// symbols, or a script, is not. (The stand-in valgrind cannot run the node,
// so the run ends at set-up.)
TEST_F(CliTest, ANodeWithoutSymbolsIsNamedAtSetup) {
  const fs::path tools = dir_ / "tools";
  fs::create_directories(tools);
  for (const char* program : {"valgrind", "vgdb"}) {
    // Answers --version like an installed valgrind, so the check for the tools passes, and exits
    // with 1 for other calls. That is why the three cases below end with status 2, whether or not
    // the symbol line is printed.
    std::ofstream(tools / program) << "#!/bin/sh\n[ \"$1\" = --version ] && echo valgrind-3.19.0 && exit 0\nexit 1\n";
    fs::permissions(tools / program, fs::perms::owner_all);
  }
  const fs::path stripped = dir_ / "stripped-node";
  const fs::path script = dir_ / "node.sh";
  // The script execs the stripped binary, yet the line is not expected for it: the symbol check
  // concerns the file given as --server-bin, not what that file goes on to run.
  std::ofstream(script) << "#!/bin/sh\nexec " << stripped.string() << " \"$@\"\n";
  fs::permissions(script, fs::perms::owner_all);
  // A non-zero status of any kind skips the test, since without the stripped copy there is nothing
  // to compare.
  if (std::system(("objcopy --strip-all " + std::string(FAKE_NODE_BIN) + " " + stripped.string()).c_str()) != 0) {
    GTEST_SKIP() << "objcopy is not installed";
  }
  const std::string line = "kestrova: the node binary " + stripped.string() +
                           " has no symbol table: its functions will show as addresses; build it with symbols (not "
                           "stripped) to see their names\n";
  // The first pair is spelled out because it sets the element type of the list; the braced ones
  // after it are converted to that type.
  for (const auto& [node, said] : {std::pair{stripped, true}, {fs::path(FAKE_NODE_BIN), false}, {script, false}}) {
    Outcome o = run_kestrova({.args = {"--server-bin", node.string(), "--instructions"},
                              .env = {{"TMPDIR", tmp_.string()}, {"PATH", tools.string() + ":/usr/bin:/bin"}},
                              .cwd = dir_});
    EXPECT_EQ(o.status, 2) << o.err();
    // Compares whole writes, so the line must arrive in one piece with exactly this text, and once
    // at most.
    EXPECT_EQ(std::count(o.err_writes.begin(), o.err_writes.end(), line), said ? 1 : 0) << node;
    EXPECT_TRUE(scratch_dirs().empty());
  }
}

// One valgrind tool per run: asking for both starts nothing.
TEST_F(CliTest, HeapWithInstructionsIsRefused) {
  Outcome o = run({"--server-bin", FAKE_NODE_BIN, "--heap", "--instructions"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err(), "kestrova: --heap and --instructions cannot be combined: one profiler per run\n");
  EXPECT_TRUE(scratch_dirs().empty());
  EXPECT_FALSE(fs::exists(dir_ / "kestrova.json"));
}

TEST_F(CliTest, ALogThatIsNotAFileIsRefused) {
  // Both devices open for writing without an error, so a check that merely opened the log would
  // let them through; the type of the file has to be looked at. The directory is tmp_ itself,
  // which must still be empty afterwards.
  for (const std::string& log : {std::string("/dev/full"), std::string("/dev/null"), tmp_.string()}) {
    Outcome o = run({"--server-bin", FAKE_NODE_BIN, "--log", log});
    EXPECT_EQ(o.status, 2) << log;
    EXPECT_THAT(o.err(), HasSubstr("kestrova: --log " + log + " is not a regular file\n")) << log;
    EXPECT_TRUE(scratch_dirs().empty()) << log;
  }
}

TEST_F(CliTest, AReusedDataDirIsSaidOnce) {
  const fs::path data = dir_ / "data";
  fs::create_directories(data);
  // The file is there at the first launch and again when the restart phase relaunches the node on
  // the same directory, so a count of 1 also shows that the relaunch does not repeat the line.
  std::ofstream(data / "refnode.db") << "earlier run";
  Outcome o = run({"--server-bin", FAKE_NODE_BIN, "--data-dir", data.string(), "--n", "5", "--queries", "2"});
  EXPECT_EQ(o.status, 0) << o.err();
  EXPECT_EQ(std::count(o.err_writes.begin(), o.err_writes.end(),
                       "kestrova: --data-dir " + data.string() + " already holds data: the node's counts will include it\n"),
            1);
}

// What kestrova itself put in a data directory (the model cache, the log) is
// none of the node's data: a run on it says what a first run says. A node
// that exits at once ends each run right after the set-up's first lines.
TEST_F(CliTest, OnlyWhatTheNodeLeftIsSaidToBeEarlierData) {
  // Runs kestrova on a directory and returns its error output with the parts that differ between
  // runs replaced: the port by ADDRESS and the directory by DATA. Outputs of runs on different
  // directories can then be compared for equality.
  auto lines = [&](const fs::path& data) {
    Outcome o = run({"--server-bin", "/bin/true", "--data-dir", data.string()});
    EXPECT_EQ(o.status, 2) << o.err();
    std::vector<std::string> out;
    for (const std::string& w : o.err_writes) {
      std::string line = std::regex_replace(w, std::regex("127\\.0\\.0\\.1:[0-9]+"), "ADDRESS");
      // Replaces one occurrence per pass and searches again from the start. It ends because the
      // replacement does not contain the path, so each pass leaves one fewer.
      for (size_t at; (at = line.find(data.string())) != std::string::npos;) line.replace(at, data.string().size(), "DATA");
      out.push_back(line);
    }
    return out;
  };
  // This directory does not exist yet, so the output is that of a real first run and serves as the
  // baseline for the cases below.
  const std::vector<std::string> first = lines(dir_ / "first");
  const std::string said = "kestrova: --data-dir DATA already holds data: the node's counts will include it\n";
  // The baseline itself must be without the line; otherwise the comparisons below would accept it
  // where it does not belong.
  ASSERT_EQ(std::count(first.begin(), first.end(), said), 0);

  const fs::path seed = dir_ / "seed";
  fs::create_directories(seed);
  // Lays out by hand what kestrova puts in a data directory: a link to the seed inside models, and
  // a log. Both can be empty because /bin/true does not read them.
  auto own_entries = [&](const fs::path& data) {
    fs::create_directories(data / "models");
    fs::create_directory_symlink(seed, data / "models" / "models--thenlper--gte-small");
    std::ofstream(data / "node.log").close();
  };
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> fill;
    bool said;
  };
  // The second case shows that an entry is judged by its name, not its kind: a plain file called
  // models is still not the node's data. The last shows that kestrova's own entries do not hide
  // the node's when both are there.
  const Case cases[] = {
      {"the model cache and the log", own_entries, false},
      {"a file named models", [](const fs::path& data) { std::ofstream(data / "models") << "x"; }, false},
      {"the node's data", [](const fs::path& data) { std::ofstream(data / "refnode.db") << "x"; }, true},
      {"the node's data beside kestrova's own",
       [&](const fs::path& data) {
         own_entries(data);
         fs::create_directories(data / "raft");
       },
       true},
  };
  int k = 0;
  for (const Case& c : cases) {
    // Cases get their own directories, data-0 to data-3, so what one leaves behind cannot change
    // the result of the next.
    const fs::path data = dir_ / ("data-" + std::to_string(k++));
    fs::create_directories(data);
    c.fill(data);
    std::vector<std::string> expected = first;
    // The note must come before the lines of a first run, which otherwise stay the same: with k
    // lines in the baseline, k + 1 are expected and the note is at index 0.
    if (c.said) expected.insert(expected.begin(), said);
    EXPECT_EQ(lines(data), expected) << c.what;
  }
}

TEST_F(CliTest, VersionPrintsTheBuildsVersionOnly) {
  Outcome o = run({"--version", "--bogus"});
  EXPECT_EQ(o.status, 0);
  // regex_match has to cover the whole output, so a second line or an extra word after the version
  // fails it.
  EXPECT_TRUE(std::regex_match(o.out, std::regex("kestrova [^ \n]+\n"))) << o.out;
  EXPECT_EQ(o.err(), "");
}

TEST_F(CliTest, AResultsFileThatCannotBeWrittenIsFoundBeforeTheNodeStarts) {
  // A directory standing where the file should go: its parent exists, so the check must try the
  // path itself and not just the directory above it.
  fs::create_directories(dir_ / "taken");
  const std::string out = (dir_ / "r.json").string();
  struct Case {
    std::string option, path, error;
  };
  // The empty error in the last case selects the other message below: the detail path is the same
  // as the results path, and one file would overwrite the other.
  const Case cases[] = {
      {"--out", (dir_ / "no" / "such" / "r.json").string(), "No such file or directory"},
      {"--out", (dir_ / "taken").string(), "Is a directory"},
      {"--detail", (dir_ / "no" / "such" / "d.json").string(), "No such file or directory"},
      {"--detail", (dir_ / "taken").string(), "Is a directory"},
      {"--detail", out, ""},
  };
  for (const Case& c : cases) {
    // The --detail cases also pass a results path that can be written, so the refusal must come
    // from --detail.
    Outcome o = c.option == "--out" ? run({"--server-bin", FAKE_NODE_BIN, "--out", c.path})
                                    : run({"--server-bin", FAKE_NODE_BIN, "--out", out, "--detail", c.path});
    EXPECT_EQ(o.status, 2) << c.path;
    const std::string error = c.error.empty() ? "kestrova: --detail " + c.path + " is the --out file\n"
                                              : "kestrova: cannot write " + c.option + " " + c.path + ": " + c.error + "\n";
    EXPECT_EQ(o.err(), error) << "the one line, and no node was started";
    EXPECT_TRUE(scratch_dirs().empty());
  }
}

TEST_F(CliTest, AResultsFileLostAtTheEndFailsTheRun) {
  // Writable when checked, gone when written: the directory goes mid-run.
  const fs::path out_dir = dir_ / "out";
  fs::create_directories(out_dir);
  KestrovaProcess p({.args = {"--server-bin", FAKE_NODE_BIN, "--n", "5", "--queries", "2", "--out",
                              (out_dir / "r.json").string()},
                     .env = {{"TMPDIR", tmp_.string()}, {"GITHUB_SHA", "abc"}},
                     .cwd = dir_});
  // An ingest line means set-up is over and the early check of the path has passed. Removing the
  // directory before that would end the run with status 2 and prove nothing about the write at the
  // end.
  ASSERT_TRUE(p.wait_for_err("kestrova: [ingest] "));
  fs::remove_all(out_dir);
  Outcome o = p.finish();
  // Status 1, not 2: the node was started and the phases ran, but the results could not be saved.
  EXPECT_EQ(o.status, 1) << o.err();
  EXPECT_THAT(o.err(), HasSubstr("kestrova: cannot write " + (out_dir / "r.json").string() + ": No such file or directory\n"));
}

TEST_F(CliTest, ADirectoryIsNoNode) {
  Outcome o = run({"--server-bin", dir_.string()});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err(), "kestrova: --server-bin " + dir_.string() + " is a directory\n");
}

// What a person sees: kestrova run with a pseudo-terminal as its standard
// streams; everything it wrote, as the terminal got it.
std::string output_on_a_terminal(const std::vector<std::string>& args, const fs::path& tmp) {
  // forkpty returns twice. In the parent, terminal is the controlling end of a new
  // pseudo-terminal; in the child, where the result is 0, the other end is already standard input,
  // output and error.
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  // This branch must not return, or a second copy of the test program would carry on with the
  // remaining tests. If execv fails, _exit leaves without running exit handlers or flushing
  // buffers inherited from the parent; 127 is the shell's usual status for a command that could
  // not be run.
  if (pid == 0) {
    ::setenv("TMPDIR", tmp.c_str(), 1);
    // execv wants an array of non-const pointers that ends with a null one. The pointers refer to
    // the strings in args, which stay alive until the new program replaces this one.
    std::vector<char*> argv = {const_cast<char*>(KESTROVA_BIN)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(KESTROVA_BIN, argv.data());
    ::_exit(127);
  }
  // The output is read to its end before the child is waited for. In the other order, a child that
  // fills the terminal's buffer would block on its write while the parent waits for it to exit.
  // The exit status is dropped, so a failed run shows in the text alone.
  std::string out;
  char buffer[4096];
  // The terminal's end reads EIO once the last writer has gone.
  for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  ::close(terminal);
  ::waitpid(pid, nullptr, 0);
  return out;
}

TEST_F(CliTest, ATerminalGetsALiveProgressLine) {
  // The large counts keep the phases going long enough for a rate to be drawn. In the pieces
  // expected below, \r goes back to the first column and \x1b[K erases to the end of the line. A
  // terminal by default turns \n into \r\n, so they stop short of line ends. The \r after "1/20000
  // episodes" belongs to the next redraw and proves that nothing followed the count.
  const std::string out = output_on_a_terminal(
      {"--server-bin", FAKE_NODE_BIN, "--n", "20000", "--queries", "2000", "--out", (dir_ / "r.json").string()}, tmp_);
  // Redrawn in place: erase the line, then the count so far.
  EXPECT_THAT(out, HasSubstr("\r\x1b[Kkestrova: [ingest] 20000/20000 episodes, "));
  EXPECT_THAT(out, HasSubstr("\r\x1b[Kkestrova: [search] 2000/2000 searches, "));
  // Matches a count with both figures, such as "kestrova: [ingest] 8000/20000 episodes, 4000/s, 3
  // s left". The numbers depend on the machine, so just their form is checked.
  EXPECT_TRUE(std::regex_search(out, std::regex("kestrova: \\[ingest\\] [0-9]+/20000 episodes, [0-9]+/s, [0-9]+ s left")))
      << "a rate and the time left while it runs";
  // The first count has no rate: one episode over a moment is no measure.
  EXPECT_THAT(out, HasSubstr("\r\x1b[Kkestrova: [ingest] 1/20000 episodes\r"));
  // Erased before the next ordinary line, which starts on a clean line.
  EXPECT_THAT(out, HasSubstr("\r\x1b[Kkestrova: [enrich] waiting for the pipeline to drain"));
  EXPECT_THAT(out, HasSubstr("  phase     peak_mb   end_mb   dur_s   status  detail"));
}

// Every process a fake node recorded in `data`, alive or not.
std::vector<pid_t> recorded_pids(const fs::path& data) {
  // A record that does not exist gives an empty list, so callers check the number of pids before
  // they rely on them.
  std::vector<pid_t> pids;
  std::ifstream record(data / "fake-node.record");
  for (std::string line; std::getline(record, line);) {
    // The prefix "pid: " is five characters long, so "pid: 1234" yields 1234. Other lines of the
    // record are passed over.
    if (line.starts_with("pid: ")) pids.push_back(std::stoi(line.substr(5)));
  }
  return pids;
}

TEST_F(CliTest, ANodeThatForksIsStoppedWholeAndRelaunchedOnAFreePort) {
  // A data directory named by the test is still there after the run, and the record of pids with
  // it; a scratch directory would have been removed before it could be read.
  const fs::path data = dir_ / "data";
  KestrovaProcess p({.args = {"--server-bin", FAKE_NODE_BIN, "--data-dir", data.string(), "--n", "20", "--queries",
                              "4", "--out", (dir_ / "r.json").string()},
                     .env = {{"TMPDIR", tmp_.string()}, {"KESTROVA_FAKE_MODE", "fork-serve"}},
                     .cwd = dir_});
  Outcome o = p.finish();
  EXPECT_EQ(o.status, 0) << o.err();
  EXPECT_THAT(o.err(), HasSubstr("has children of its own: the memory figures cover that process only\n"));
  // Two launches, each a parent and its serving child: four processes, all gone.
  const std::vector<pid_t> pids = recorded_pids(data);
  EXPECT_EQ(pids.size(), 4u);
  for (pid_t pid : pids) EXPECT_TRUE(process_gone(pid)) << pid;
}

TEST_F(CliTest, ADaemonizingNodeIsAFailedSetUpAndLeavesNothingServing) {
  const fs::path data = dir_ / "data";
  KestrovaProcess p({.args = {"--server-bin", FAKE_NODE_BIN, "--data-dir", data.string()},
                     .env = {{"TMPDIR", tmp_.string()}, {"KESTROVA_FAKE_MODE", "daemonize"}},
                     .cwd = dir_});
  Outcome o = p.finish();
  EXPECT_EQ(o.status, 2) << o.err();
  // The process kestrova launched exits with 0 once the daemon is off on its own, so even a
  // successful exit counts as a failure when it comes before the node serves.
  EXPECT_THAT(o.err(), HasSubstr("kestrova: node exited with status 0 before it served\n"));
  const std::vector<pid_t> pids = recorded_pids(data);
  // The surviving daemon is not the process that was launched, so waiting for that one would not
  // be enough: it has to be found and stopped as well. The ASSERT guards pids[0].
  ASSERT_EQ(pids.size(), 1u) << "the daemon";
  EXPECT_TRUE(process_gone(pids[0]));
}

TEST_F(CliTest, UncreatableDataDirIsASetupFailure) {
  // A path below a regular file cannot be created whatever the user's rights, so the test also
  // holds when run as root, which a read-only directory would not ensure.
  std::ofstream(dir_ / "file") << "x";
  Outcome o = run({"--server-bin", "/bin/true", "--data-dir", (dir_ / "file" / "d").string()});
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(o.err().starts_with("kestrova: cannot create --data-dir " + (dir_ / "file" / "d").string() + ": "))
      << o.err();
}

TEST_F(CliTest, FullRunLeavesNothingBehindAndWritesWholeLines) {
  Outcome o = run({"--server-bin", FAKE_NODE_BIN, "--n", "50", "--queries", "20", "--out", "r.json"});
  EXPECT_EQ(o.status, 0) << o.err();
  EXPECT_TRUE(scratch_dirs().empty());
  std::string json = read(dir_ / "r.json");
  for (const char* name : {"ingest", "enrich", "search", "restart"}) {
    EXPECT_NE(json.find(std::string("\"") + name + "\": {"), std::string::npos) << name;
  }
  ASSERT_FALSE(o.err_writes.empty());
  // Writes are kept as separate entries, so a line sent in two pieces shows up as an entry without
  // a newline at its end, even though the joined text would look right.
  for (const std::string& w : o.err_writes) {
    EXPECT_TRUE(w.ends_with("\n")) << w;
    // Table pieces carry their own blank lines; every other write is one line.
    if (w.starts_with("kestrova: ")) {
      // The first newline must also be the last character. Two lines in one write, "kestrova:
      // a\nkestrova: b\n", would fail: the first newline is at index 11 and the last character at
      // 23.
      EXPECT_EQ(w.find('\n'), w.size() - 1) << w;
    }
  }
}

TEST_F(CliTest, ReferenceNodeRunsTheWholeBenchmark) {
  Outcome o = run({"--server-bin", REFNODE_BIN, "--n", "200", "--queries", "20", "--out", "r.json"});
  EXPECT_EQ(o.status, 0) << o.err();
  std::string json = read(dir_ / "r.json");
  // The wait ends once 98% are committed, so the last few may still be on their way.
  std::smatch committed;
  // The target of 196 is 98% of the 200 episodes. The ASSERT also proves that the file was read,
  // without which the search for a failed phase below would pass on an empty string.
  ASSERT_TRUE(std::regex_search(
      json, committed, std::regex("\"episodic_committed\": ([0-9]+),\n      \"target\": 196,\n      \"entities\": 8\n")))
      << json;
  EXPECT_GE(std::stoi(committed[1]), 196);
  EXPECT_LE(std::stoi(committed[1]), 200);
  EXPECT_EQ(json.find("\"failed\": true"), std::string::npos) << json;
  EXPECT_TRUE(scratch_dirs().empty());
}

// The reference node made to lose its data on relaunch: it serves again at
// once, and the restart still fails, naming both counts.
TEST_F(CliTest, AReferenceNodeThatForgetsItsDataFailsTheRestart) {
  const fs::path node = dir_ / "forgetful-node";
  // The script passes on kestrova's arguments and adds the flag after them. It is run for both
  // launches, so the first node gets the flag too and must still ingest and commit as usual.
  std::ofstream(node) << "#!/bin/sh\nexec '" << REFNODE_BIN << "' \"$@\" --forget-data\n";
  fs::permissions(node, fs::perms::owner_all);
  Outcome o = run({"--server-bin", node.string(), "--n", "200", "--queries", "20", "--out", "r.json"});
  EXPECT_EQ(o.status, 1) << o.err();
  // The count before the stop may be 196 to 200 for the same reason as in the test above: the wait
  // for enrichment ends at 98% of 200.
  EXPECT_TRUE(std::regex_search(o.err(), std::regex("\nkestrova: \\[restart\\] the relaunched node counts 0 committed "
                                                    "episodes, (19[6-9]|200) before the stop\n")))
      << o.err();
  // The restart row of the table: peak, end and duration are still filled in for a failed phase,
  // followed by FAIL in the status column.
  EXPECT_TRUE(std::regex_search(o.err(), std::regex("\n  restart +[0-9.]+ +[0-9.]+ +[0-9.]+ +FAIL  ")));
  EXPECT_TRUE(scratch_dirs().empty());
}

TEST_F(CliTest, ClosedStderrDoesNotKillTheRun) {
  // Like `kestrova ... 2>&1 | head -c 0`: every progress line meets EPIPE.
  std::string command = "cd " + dir_.string() + " && TMPDIR=" + tmp_.string() + " " + KESTROVA_BIN +
                        " --server-bin " + FAKE_NODE_BIN + " --n 5 --queries 2 2>&1 | true; exit ${PIPESTATUS[0]}";
  // PIPESTATUS belongs to bash, and std::system runs sh, hence the explicit bash -c. The single
  // quotes keep sh from expanding the variable first, so the paths in the command must not contain
  // one. The status taken is that of kestrova, not of true. A run killed by SIGPIPE would show as
  // 128 + 13 = 141.
  int status = std::system(("bash -c '" + command + "'").c_str());
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The results are written in full although nobody reads the progress lines; cd makes dir_ the
  // place of the default file.
  EXPECT_TRUE(fs::exists(dir_ / "kestrova.json"));
  EXPECT_TRUE(scratch_dirs().empty());
}

TEST_F(CliTest, InterruptStopsTheNodeAndRemovesTheScratchDir) {
  // A `ps` that notes each process the sampler reads: it is told the node's
  // pid just before the wait for the node's port begins.
  const fs::path bin = dir_ / "bin", asked = dir_ / "ps-asked";
  fs::create_directories(bin);
  // The pid is the fourth argument of the ps call the sampler makes. The fixed 1000 is a number
  // for it to read as the memory figure, so that sampling goes on as usual.
  std::ofstream(bin / "ps") << "#!/bin/sh\necho \"$4\" >>'" << asked.string() << "'\necho 1000\n";
  fs::permissions(bin / "ps", fs::perms::owner_all);
  const std::string path = bin.string() + ":" + std::getenv("PATH");
  for (int signal : {SIGINT, SIGTERM}) {
    // Without this, the second round would start with the pids noted in the first, and a reused
    // pid could end the wait too early.
    fs::remove(asked);
    KestrovaProcess p({.args = {"--server-bin", FAKE_NODE_BIN},
                       .env = {{"TMPDIR", tmp_.string()}, {"KESTROVA_FAKE_MODE", "never-listen"}, {"PATH", path}},
                       .cwd = dir_});
    ASSERT_TRUE(p.wait_for_err("kestrova: spawning "));
    pid_t node = fake_node_pid(p.err_so_far());
    ASSERT_GT(node, 0);
    // The node's memory is being read: kestrova waits for its port.
    ASSERT_TRUE(eventually([&] {
      // The file is opened afresh on each attempt because ps keeps appending to it. Before the
      // first call it does not exist; the read then fails at once and the attempt counts as not
      // yet.
      std::ifstream in(asked);
      for (pid_t pid; in >> pid;) {
        if (pid == node) return true;
      }
      return false;
    }));
    ::kill(p.pid(), signal);
    Outcome o = p.finish();
    // The shell's convention for a signal: 128 + 2 = 130 for SIGINT and 128 + 15 = 143 for
    // SIGTERM.
    EXPECT_EQ(o.status, 128 + signal) << o.err();
    // The interrupt is the news; the refused connection it cut short is not a fault.
    EXPECT_EQ(o.err().find("could not connect"), std::string::npos) << o.err();
    EXPECT_EQ(o.err().find("node log tail"), std::string::npos) << o.err();
    EXPECT_NE(o.err().find(signal == SIGINT ? "kestrova: interrupted by SIGINT; stopping\n"
                                            : "kestrova: interrupted by SIGTERM; stopping\n"),
              std::string::npos);
    EXPECT_TRUE(process_gone(node));
    EXPECT_TRUE(scratch_dirs().empty());
  }
}

TEST_F(CliTest, ASecondInterruptDoesNotCutTheCleanUpShort) {
  // In this mode the node is slow to stop, which leaves a window between the first signal and the
  // end of the clean-up for the second one to land in.
  KestrovaProcess p({.args = {"--server-bin", FAKE_NODE_BIN},
                     .env = {{"TMPDIR", tmp_.string()}, {"KESTROVA_FAKE_MODE", "slow-stop"}},
                     .cwd = dir_});
  ASSERT_TRUE(p.wait_for_err("kestrova: spawning "));
  pid_t node = fake_node_pid(p.err_so_far());
  ASSERT_GT(node, 0);
  ::kill(p.pid(), SIGINT);
  // The node takes a second to stop: the second interrupt lands while
  // kestrova waits for it.
  ASSERT_TRUE(p.wait_for_err("kestrova: interrupted by SIGINT; stopping\n"));
  ::kill(p.pid(), SIGINT);
  Outcome o = p.finish();
  // The run still ends by itself with 128 + 2 = 130. Had the second SIGINT taken its default
  // action, kestrova would have died on the spot, before it could finish stopping the node and
  // removing its directory.
  EXPECT_EQ(o.status, 130) << o.err();
  EXPECT_TRUE(process_gone(node));
  EXPECT_TRUE(scratch_dirs().empty());
}

TEST_F(CliTest, NodeDiesWithAKilledHarness) {
  // SIGKILL cannot be caught, so no handler or destructor of kestrova runs and the node's end must
  // not depend on one. The scratch directory is not checked here, since --keep-data asks for it to
  // stay.
  KestrovaProcess p({.args = {"--server-bin", FAKE_NODE_BIN, "--keep-data"},
                     .env = {{"TMPDIR", tmp_.string()}, {"KESTROVA_FAKE_MODE", "never-listen"}},
                     .cwd = dir_});
  ASSERT_TRUE(p.wait_for_err("kestrova: spawning "));
  pid_t node = fake_node_pid(p.err_so_far());
  ASSERT_GT(node, 0);
  ::kill(p.pid(), SIGKILL);
  // Called to wait for the killed process; its outcome is ignored because what matters is whether
  // the node is gone.
  p.finish();
  EXPECT_TRUE(process_gone(node));
}

}  // namespace
}  // namespace kestrova::testing
