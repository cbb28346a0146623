// The one read loop: a bound and an offset are kept, a pipe is read from
// where it stands, and what came before a failed read is not lost.
#include "util/read_all.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/test_dir.h"
#include "util/fd.h"

namespace kestrova {
namespace {

class ReadUpTo : public testing::TestDirFixture {};

TEST_F(ReadUpTo, KeepsTheBoundAndTheOffset) {
  // More than one buffer's worth, so a read that spans two is seen.
  std::string text(200'000, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  std::ofstream(dir_ / "file") << text;
  struct Case {
    const char* name;
    size_t max;
    std::optional<uint64_t> offset;
    std::string expected;
  };
  const Case cases[] = {
      {"the whole file", SIZE_MAX, std::nullopt, text},
      {"up to the bound", 5, std::nullopt, text.substr(0, 5)},
      {"from an offset", 4, 27, text.substr(27, 4)},
      {"past one buffer", 100'000, 30'000, text.substr(30'000, 100'000)},
      {"an offset near the end", 100, text.size() - 3, text.substr(text.size() - 3)},
      {"an offset past the end", 100, text.size() + 10, ""},
      {"nothing asked for", 0, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    UniqueFd fd(::open((dir_ / "file").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const BoundedRead got = read_up_to(fd.get(), c.max, c.offset);
    EXPECT_EQ(got.error, 0) << c.name;
    EXPECT_EQ(got.bytes, c.expected) << c.name;
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), c.offset ? 0 : static_cast<off_t>(got.bytes.size()))
        << c.name << ": a read at an offset leaves the position alone";
  }
}

TEST(ReadUpToPipe, ReadsFromWhereItStandsAndKeepsWhatCameBeforeAnError) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  ASSERT_EQ(::write(write_end.get(), "abc", 3), 3);
  // The writer is still there: the next read fails with EAGAIN.
  const BoundedRead got = read_up_to(read_end.get(), 10);
  EXPECT_EQ(got.bytes, "abc");
  EXPECT_EQ(got.error, EAGAIN);
  const BoundedRead at_offset = read_up_to(read_end.get(), 10, 0);
  EXPECT_EQ(at_offset.bytes, "");
  EXPECT_EQ(at_offset.error, ESPIPE) << "a pipe has no offset";
}

TEST_F(ReadUpTo, ReadAllReadsPastItsLimitToSayThereIsMore) {
  std::ofstream(dir_ / "file") << "0123456789";
  const std::pair<size_t, std::string> cases[] = {{4, "01234"}, {10, "0123456789"}, {20, "0123456789"}};
  for (const auto& [max, expected] : cases) {
    UniqueFd fd(::open((dir_ / "file").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(read_all(fd.get(), max), expected) << max;
  }
  UniqueFd directory(::open(dir_.c_str(), O_RDONLY | O_CLOEXEC));
  auto failed = read_all(directory.get());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), EISDIR);
}

}  // namespace
}  // namespace kestrova
