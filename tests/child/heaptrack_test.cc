// The recorder of one life's trace, with a shell script in the interpreter's
// place: the node's raw trace, written to a file, reaches the interpreter
// whole and in order, however late the interpreter reads it.
#include "child/heaptrack.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_dir.h"
#include "util/read_all.h"
#include "util/write_all.h"

namespace kestrova::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

class TraceRecorderTest : public TestDirFixture {
 protected:
  // A heaptrack whose interpreter is the shell text `body`.
  Heaptrack with_interpreter(const std::string& body) {
    const fs::path script = dir_ / "interpret";
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return {.follow = {}, .preload = {}, .interpret = script, .version = "heaptrack 0"};
  }

  TraceRecorder start(const Heaptrack& heaptrack, const std::string& life = "life1") {
    auto recorder = TraceRecorder::start(heaptrack, raw_, dir_ / (life + ".trace"), dir_ / (life + ".log"));
    if (!recorder) throw std::runtime_error(recorder.error());
    return std::move(*recorder);
  }

  // Appends to the raw trace as the node's library does: opened for writing, not emptied.
  void node_writes(const std::string& text) {
    const int fd = ::open(raw_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write_all(fd, text), 0);
    ::close(fd);
  }

  std::string trace(const std::string& life = "life1") { return read_all(dir_ / (life + ".trace")).value_or("?"); }

  const fs::path raw_ = dir_ / "trace.raw";
};

TEST_F(TraceRecorderTest, TheInterpreterGetsTheWholeTraceHoweverLateItReads) {
  // It reads nothing for a second; a pipe would have held the node's writes up till then.
  const fs::path reading = dir_ / "reading";
  TraceRecorder recorder = start(with_interpreter("sleep 1\ntouch " + reading.string() + "\nexec cat"));
  EXPECT_FALSE(recorder.first_write()) << "nothing written yet";
  const Clock::time_point before = Clock::now();
  std::string written;
  for (int chunk = 0; chunk < 64; ++chunk) written += std::string(64 * 1024, static_cast<char>('a' + chunk % 26));
  node_writes(written);
  EXPECT_FALSE(fs::exists(reading)) << "the node's writes waited for the interpreter";
  // Written after a pause, while the copy waits at the end of the file.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Clock::time_point last = Clock::now();
  node_writes("the last line\n");
  written += "the last line\n";
  recorder.release();
  ASSERT_TRUE(recorder.finish(std::chrono::seconds(10)));
  EXPECT_EQ(trace(), written);
  // Noted as the first bytes came, not as the recorder started or later.
  ASSERT_TRUE(recorder.first_write());
  EXPECT_GE(*recorder.first_write(), before);
  EXPECT_LT(*recorder.first_write(), last);
}

TEST_F(TraceRecorderTest, EachLifeCopiesItsOwnFileAndTheLastOneIsRemoved) {
  const Heaptrack heaptrack = with_interpreter("exec cat");
  std::optional<TraceRecorder> first(start(heaptrack, "life1"));
  node_writes("first life\n");
  first->release();
  // The relaunched node writes at the same path, made anew.
  std::optional<TraceRecorder> second(start(heaptrack, "life2"));
  node_writes("second life\n");
  ASSERT_TRUE(first->finish(std::chrono::seconds(10)));
  first.reset();
  EXPECT_TRUE(fs::exists(raw_)) << "the second life's file is its own";
  ASSERT_TRUE(second->finish(std::chrono::seconds(10)));
  second.reset();
  EXPECT_EQ(trace("life1"), "first life\n");
  EXPECT_EQ(trace("life2"), "second life\n");
  EXPECT_FALSE(fs::exists(raw_));
}

TEST_F(TraceRecorderTest, AnInterpreterThatFailsOrHangsIsReportedAndEnded) {
  struct Case {
    const char* interpreter;
    const char* error;
  };
  for (const Case& c : {Case{"exit 3", "heaptrack_interpret exited with status 3"},
                        Case{"exec sleep 30", "heaptrack_interpret did not end within 300 ms"}}) {
    const Clock::time_point before = Clock::now();
    {
      TraceRecorder recorder = start(with_interpreter(c.interpreter));
      // More than the interpreter's input holds: the copy waits on it, or finds it gone.
      node_writes(std::string(4 << 20, 'x'));
      const auto finished = recorder.finish(std::chrono::milliseconds(300));
      ASSERT_FALSE(finished) << c.interpreter;
      EXPECT_THAT(finished.error(), HasSubstr(c.error));
    }
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(5)) << c.interpreter << ": ended at once";
    EXPECT_FALSE(fs::exists(raw_)) << c.interpreter;
  }
}

}  // namespace
}  // namespace kestrova::testing
