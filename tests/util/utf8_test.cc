#include "util/utf8.h"

#include <gtest/gtest.h>

#include "util/quote.h"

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

// "é" is two bytes, "€" three: no cut may fall inside either.
TEST(Utf8Cuts, NeverSplitACharacter) {
  struct Case {
    std::string_view text;
    size_t limit;
    size_t characters;
    std::string_view first_characters, first_bytes;
    std::string fitted;
  };
  const Case cases[] = {
      {"", 3, 0, "", "", ""},
      {"abc", 3, 3, "abc", "abc", "abc"},
      {"abcd", 3, 4, "abc", "abc", "ab\u2026"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 3, 3, "\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9", "\xc3\xa9\xc3\xa9\xc3\xa9"},
      {"a\xe2\x82\xac\xe2\x82\xac", 2, 3, "a\xe2\x82\xac", "a", "a\u2026"},
      {"\xe2\x82\xac", 2, 1, "\xe2\x82\xac", "", "\xe2\x82\xac"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(character_count(c.text), c.characters) << c.text;
    EXPECT_EQ(first_characters(c.text, c.limit), c.first_characters) << c.text;
    EXPECT_EQ(first_bytes(c.text, c.limit), c.first_bytes) << c.text;
    EXPECT_EQ(fit(c.text, c.limit), c.fitted) << c.text;
  }
}

// Ids as every output shows them: a commit in 7 characters, a node's hash
// in 12, never a character split whatever the id holds.
TEST(Utf8Cuts, ShortIds) {
  EXPECT_EQ(short_commit("c0ffee0aa11bb22"), "c0ffee0");
  EXPECT_EQ(short_commit("abc"), "abc");
  EXPECT_EQ(short_commit("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"), "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");
  EXPECT_EQ(short_hash("9f86d081884c7d659a2feaa0c55ad015"), "9f86d081884c");
}

}  // namespace
}  // namespace kestrova
