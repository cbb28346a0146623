// Files the harness and the report write: whole, or a one-line reason, and
// never a wait for a reader that is not there.
#include "util/writable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/test_dir.h"

namespace kestrova {
namespace {

using WriteWholeFile = testing::TestDirFixture;

std::string read(const std::filesystem::path& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

TEST_F(WriteWholeFile, ReplacesAFileWithTheText) {
  std::ofstream(dir_ / "r.json") << "an older and longer text";
  EXPECT_EQ(write_whole_file(dir_ / "r.json", "{}\n"), std::nullopt);
  EXPECT_EQ(read(dir_ / "r.json"), "{}\n");
  EXPECT_EQ(write_whole_file(dir_ / "no" / "r.json", "{}"), "No such file or directory");
  EXPECT_EQ(write_whole_file(dir_, "{}"), "Is a directory");
}

TEST_F(WriteWholeFile, APipeNoOneReadsFailsAtOnce) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(write_whole_file(dir_ / "pipe", "{}"), "No such device or address");
}

TEST_F(WriteWholeFile, APipeWithAReaderGetsEverything) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  const std::string text(1 << 20, 'x');  // more than the pipe holds at once
  std::string got;
  std::thread reader([&] {
    const int fd = ::open((dir_ / "pipe").c_str(), O_RDONLY | O_CLOEXEC);
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<size_t>(n));
    ::close(fd);
  });
  // The reader may not have opened its end yet.
  std::optional<std::string> error;
  testing::eventually([&] {
    error = write_whole_file(dir_ / "pipe", text);
    return error != "No such device or address";
  });
  if (error) {  // let the reader go
    ::close(::open((dir_ / "pipe").c_str(), O_WRONLY | O_CLOEXEC));
  }
  reader.join();
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(got.size(), text.size());
}

}  // namespace
}  // namespace kestrova
