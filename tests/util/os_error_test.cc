// Operating-system errors as text: one shape, and never a success.
#include "util/os_error.h"

#include <future>
#include <system_error>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(OsError, ReadsInOneShape) {
  const std::error_code missing(ENOENT, std::generic_category());
  const std::error_code from_system(EACCES, std::system_category());
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {file_error("cannot write", "out.html", ENOENT), "cannot write out.html: No such file or directory"},
      {file_error("cannot write", "out.html", missing), "cannot write out.html: No such file or directory"},
      {file_error("cannot read", "r.json", "too large"), "cannot read r.json: too large"},
      {os_error("bind", from_system), "bind: Permission denied"},
      {os_error("/x/node.log", ENOENT), "/x/node.log: No such file or directory"},
      // An error that says it is none still reads as a failure.
      {error_text(0), "Input/output error"},
      {error_text(std::error_code()), "Input/output error"},
      // A library's own category words its own numbers.
      {error_text(std::make_error_code(std::future_errc::broken_promise)),
       std::make_error_code(std::future_errc::broken_promise).message()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
}  // namespace kestrova
