// The Cypher subset the reference node answers: counting nodes of one label,
// optionally filtered by one property equality.
//
//   MATCH (v:Label) [WHERE v.prop = $param | 'literal' | number]
//   RETURN count(*) [AS alias]
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace refnode {

struct Parameter {
  std::string name;  // without the "$"
};

struct CountQuery {
  std::string label;
  std::optional<std::string> property;
  // The value the property must equal: a parameter, a text or an integer.
  std::variant<std::monostate, Parameter, std::string, int64_t> value;
  std::string alias;  // "count(*)" when not given
};

// The longest query text accepted: the supported queries are a few dozen
// bytes, and a longer one is refused before any of it is read.
inline constexpr size_t kMaxQueryBytes = 4096;

// Parses `text`, or says what is not supported, e.g. "expected RETURN at 24".
// String literals take Cypher's escapes (\n, \t, \', \uXXXX, ...).
[[nodiscard]] std::expected<CountQuery, std::string> parse_count_query(std::string_view text);

}  // namespace refnode
