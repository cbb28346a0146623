#include "util/utf8.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(TrimWhiteSpace, Cases) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"abc", "abc"},
      {"\n abc \n", "abc"},
      {"\xe2\x80\x83" "abc" "\xc2\xa0", "abc"},                  // EM SPACE, NO-BREAK SPACE
      {"\xe3\x80\x80\xe2\x80\xa8" "a b" "\xc2\x85\x0b", "a b"},  // IDEOGRAPHIC SPACE, LINE SEPARATOR, NEL, VT
      {"\xe2\x80\x8b" "abc", "\xe2\x80\x8b" "abc"},              // ZERO WIDTH SPACE is not white space
      {"abc\xc3\xa9", "abc\xc3\xa9"},                            // a non-space ending stays whole
      {"\xe2\x80\x83", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace kestrova
