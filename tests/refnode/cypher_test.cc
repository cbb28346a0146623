/*
 * Feeds query texts to parse_count_query and compares the parsed parts or the exact error. The
 * accepted form is one MATCH on a label, an optional WHERE comparing one property with a value,
 * and RETURN count(*) with an optional alias. The value comes back as a variant holding a
 * parameter, a string or an integer. Anything beyond that form must be refused, with the offset of
 * the offending text where there is one.
 */
#include "cypher.h"

#include <gtest/gtest.h>

namespace refnode {
namespace {

TEST(CypherSubset, Accepted) {
  struct Case {
    std::string query, label;
    std::optional<std::string> property;
    std::string alias;
  };
  // Keywords and "count" match in either case, and blanks between tokens do not matter. Without AS
  // the alias is "count(*)", however the query spelled it.
  const Case cases[] = {
      {"MATCH (n:Episodic) WHERE n.group_id = $group_id RETURN count(*) AS c", "Episodic", "group_id", "c"},
      {"MATCH (n:Episodic) RETURN count(*) AS c", "Episodic", std::nullopt, "c"},
      {"match (e:Entity) where e.name = 'Entity_A' return COUNT(*)", "Entity", "name", "count(*)"},
      {"  MATCH ( x : Entity )  WHERE x.uuid = \"u-1\"  RETURN count( * )  ", "Entity", "uuid", "count(*)"},
      {"MATCH (n:Episodic) WHERE n.group_id = 42 RETURN count(*) AS total", "Episodic", "group_id", "total"},
  };
  for (const Case& c : cases) {
    auto q = parse_count_query(c.query);
    ASSERT_TRUE(q) << c.query << ": " << q.error();
    EXPECT_EQ(q->label, c.label);
    EXPECT_EQ(q->property, c.property);
    EXPECT_EQ(q->alias, c.alias);
  }
  auto param = parse_count_query("MATCH (n:Episodic) WHERE n.group_id = $g RETURN count(*)");
  // std::get throws if the variant holds another kind of value, so these lines check the kind as
  // well as the content.
  EXPECT_EQ(std::get<Parameter>(param->value).name, "g");
  auto text = parse_count_query("MATCH (n:Entity) WHERE n.name = 'it\\'s' RETURN count(*)");
  EXPECT_EQ(std::get<std::string>(text->value), "it's");
  auto number = parse_count_query("MATCH (n:Entity) WHERE n.name = -7 RETURN count(*)");
  EXPECT_EQ(std::get<int64_t>(number->value), -7);
}

TEST(CypherSubset, StringEscapesAreCyphers) {
  struct Case {
    std::string literal, value;
  };
  const Case cases[] = {
      {R"('a\nb')", "a\nb"},
      {R"('tab\there')", "tab\there"},
      {R"("say \"hi\"")", "say \"hi\""},
      {R"('back\\slash')", "back\\slash"},
      {R"('caf\u00e9')", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    auto q = parse_count_query("MATCH (n:Entity) WHERE n.name = " + c.literal + " RETURN count(*)");
    ASSERT_TRUE(q) << c.literal << ": " << q.error();
    EXPECT_EQ(std::get<std::string>(q->value), c.value) << c.literal;
  }
}

TEST(CypherSubset, Rejected) {
  struct Case {
    std::string query, error;
  };
  // Offsets count from 0: in "MATCH (n) RETURN count(*)" the ")" stands at 8, where ":" was due.
  // An unterminated string is reported at its opening quote, a bad escape at its backslash. A ";"
  // inside quotes is plain text, so the DROP case fails only at the one outside, at 63.
  const Case cases[] = {
      {"", "expected MATCH at 0"},
      {"MATCH (n) RETURN count(*)", "expected ':' at 8"},
      {"MATCH (n:Episodic) RETURN n", "only RETURN count(*) is supported (at 26)"},
      {"MATCH (n:Episodic) WHERE m.group_id = 'x' RETURN count(*)", "expected n at 25"},
      {"MATCH (n:Episodic) WHERE n.group_id = $ RETURN count(*)", "empty parameter name at 38"},
      {"MATCH (n:Episodic) RETURN count(*) AS c LIMIT 5", "unsupported clause at 40"},
      {"MATCH (n:Episodic) DETACH DELETE n", "expected RETURN at 19"},
      {"MATCH (n:Episodic) WHERE n.group_id = 'x' OR 1 = 1 RETURN count(*)", "expected RETURN at 42"},
      {"MATCH (n:Episodic) WHERE n.group_id = 'x; DROP' RETURN count(*); DROP TABLE episodes",
       "unsupported character ';' at 63"},
      {"MATCH (n:Episodic) WHERE n.group_id = 'open RETURN count(*)", "unterminated string at 38"},
      // The variable must be the variable, not a text or parameter spelled alike.
      {"MATCH (n:Episodic) WHERE 'n'.group_id = 'x' RETURN count(*)", "expected n at 25"},
      {"MATCH (n:Episodic) WHERE $n.group_id = 'x' RETURN count(*)", "expected n at 25"},
      {"MATCH (n:Entity) WHERE n.name = 'a\\qb' RETURN count(*)", "unsupported escape \\q at 34"},
      {"MATCH (n:Entity) WHERE n.name = '\\u12' RETURN count(*)", "bad \\u escape at 33"},
      {std::string(4097, '('), "query of 4097 bytes; at most 4096 are accepted"},
  };
  for (const Case& c : cases) {
    auto q = parse_count_query(c.query);
    ASSERT_FALSE(q) << c.query;
    EXPECT_EQ(q.error(), c.error) << c.query;
  }
}

}  // namespace
}  // namespace refnode
