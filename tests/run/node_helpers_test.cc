// The small helpers the run uses around the node: port, log tail, model cache.
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "child/log_tail.h"
#include "run/seed.h"
#include "support/stderr_capture.h"
#include "support/test_dir.h"
#include "util/loopback.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

class TempDir : public testing::TestDirFixture {
 protected:
  void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
};

TEST(EphemeralPort, LoopbackPortThatCanBeBoundAgain) {
  auto port = ephemeral_port();
  ASSERT_TRUE(port) << port.error();
  EXPECT_GT(*port, 0);
  EXPECT_EQ(loopback_text(*port), "127.0.0.1:" + std::to_string(*port));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa = loopback_address(*port);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ::close(fd);
}

using Tail = TempDir;

TEST_F(Tail, Cases) {
  struct Case {
    std::string content;
    size_t n;
    std::string expected;
  };
  const Case cases[] = {
      {"a\nb\nc\n", 40, "a\nb\nc"},
      {"a\r\nb\r\n", 40, "a\nb"},
      {"a\nb\nlast", 40, "a\nb\nlast"},
      {"1\n2\n3\n4\n", 2, "3\n4"},
      {"", 40, ""},
      {"\n\n", 40, "\n"},
      {"ok\n\xff\n", 40, "ok\n\xef\xbf\xbd"},  // a bad byte is replaced, not the whole log
  };
  for (const Case& c : cases) {
    write(dir_ / "log", c.content);
    EXPECT_EQ(tail(dir_ / "log", c.n), c.expected) << c.content;
  }
  EXPECT_EQ(tail(dir_ / "missing", 40), "(no log)");
}

TEST_F(Tail, ReadsOnlyTheEnd) {
  // A log far larger than what is read: the lines before the last 64 KiB,
  // and the one the limit cuts, are not there.
  std::string log;
  for (int i = 0; log.size() < 4 * kTailBytes; ++i) log += "line " + std::to_string(i) + "\n";
  write(dir_ / "log", log);
  const std::string end = tail(dir_ / "log", 100000);
  EXPECT_LE(end.size(), kTailBytes);
  EXPECT_TRUE(end.starts_with("line ")) << end.substr(0, 20);
  EXPECT_TRUE(log.ends_with(end + "\n"));
  EXPECT_TRUE(log.find("\n" + end) != std::string::npos) << "starts at a whole line";
  // A device that never ends is read for the limit only.
  EXPECT_EQ(tail("/dev/zero", 3).size(), kTailBytes);
}

// A node that refuses its arguments says why first, then prints its usage:
// the head keeps the reason the tail would lose, and repeats nothing.
TEST_F(Tail, TheHeadHoldsWhatTheTailLeavesOut) {
  const auto numbered = [](int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += std::to_string(i) + "\n";
    return out;
  };
  struct Case {
    std::string content;
    std::string head;
  };
  const Case cases[] = {
      {numbered(1, 40), ""},
      {numbered(1, 41), "1"},
      {numbered(1, 45), "1\n2\n3\n4\n5"},
      {numbered(1, 300), "1\n2\n3\n4\n5\n6\n7\n8\n9\n10"},
      {"unknown flag --search-delay\r\n" + numbered(1, 60), "unknown flag --search-delay\n1\n2\n3\n4\n5\n6\n7\n8\n9"},
      {"", ""},
      // Under valgrind its banner comes first; the node's own line is the head.
      {"==27352== Callgrind, a call-graph generating cache profiler\n==27352== \n"
       "unknown flag --search-delay\n==x== not valgrind's\n== 1 == nor this\n" + numbered(1, 40),
       "unknown flag --search-delay\n==x== not valgrind's\n== 1 == nor this"},
  };
  for (const Case& c : cases) {
    write(dir_ / "log", c.content);
    EXPECT_EQ(head_before_tail(dir_ / "log", 10, 40), c.head) << c.content.substr(0, 40);
  }
  EXPECT_EQ(head_before_tail(dir_ / "missing", 10, 40), "");

  // Past the tail's bytes: the head comes from before them, its cut line left out.
  std::string log = "unknown flag --search-delay\n" + std::string(kHeadBytes, 'x') + "\n";
  while (log.size() < 2 * kTailBytes) log += "usage line\n";
  write(dir_ / "log", log);
  EXPECT_EQ(head_before_tail(dir_ / "log", 10, 40), "unknown flag --search-delay");
}

using Seed = TempDir;

TEST_F(Seed, LinksTheSnapshotOnceWithAnAbsoluteTarget) {
  fs::create_directories(dir_ / "data" / "models" / "models--thenlper--gte-small");
  fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  testing::StderrCapture first;
  seed_embedder_cache("data/models", dir_ / "node");
  std::string said = first.text();
  fs::path link = dir_ / "node" / "models" / "models--thenlper--gte-small";
  fs::path real = fs::canonical(dir_ / "data" / "models" / "models--thenlper--gte-small");
  EXPECT_EQ(said, "kestrova: seeded embedder cache " + link.string() + " -> " + real.string() + "\n");
  EXPECT_EQ(fs::read_symlink(link), real);

  testing::StderrCapture second;
  seed_embedder_cache("data/models", dir_ / "node");
  EXPECT_EQ(second.text(), "");
  fs::current_path(cwd);

  // Removing the data directory takes the link, never the snapshot.
  fs::remove_all(dir_ / "node");
  EXPECT_TRUE(fs::exists(real));
}

TEST_F(Seed, ReportsWhatItCannotDo) {
  {
    testing::StderrCapture err;
    seed_embedder_cache(dir_ / "none", dir_ / "node");
    EXPECT_EQ(err.text(), "kestrova: no seed cache at " + (dir_ / "none" / "models--thenlper--gte-small").string() +
                              " \xe2\x80\x94 the embedder will auto-download once\n");
  }
  fs::create_directories(dir_ / "m" / "models--thenlper--gte-small");
  fs::create_directories(dir_ / "node" / "models");
  fs::create_directory_symlink(dir_ / "gone", dir_ / "node" / "models" / "models--thenlper--gte-small");
  {
    testing::StderrCapture err;
    seed_embedder_cache(dir_ / "m", dir_ / "node");
    EXPECT_EQ(err.text(), "kestrova: could not seed embedder cache (File exists); will auto-download\n");
  }
  write(dir_ / "file", "x");
  {
    testing::StderrCapture err;
    seed_embedder_cache(dir_ / "m", dir_ / "file");
    EXPECT_TRUE(err.text().starts_with("kestrova: cannot create " + (dir_ / "file" / "models").string() + ": "))
        << err.text();
  }
}

}  // namespace
}  // namespace kestrova
