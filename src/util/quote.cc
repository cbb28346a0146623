/*
 * Escapes text byte by byte for two outputs that share their common escapes, and shortens or trims
 * text through views. Bytes from 0x80 up pass through unchanged, so UTF-8 sequences stay whole and
 * invalid ones are not repaired.
 */
#include "util/quote.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace kestrova {

namespace {

// The two escape dialects differ only in control characters without a short
// form: messages show them as \u{1b}, JSON as \u001b.
enum class Dialect { kMessage, kJson };

void append_escaped(std::string& out, std::string_view text, Dialect dialect) {
  // Unsigned, because as negative chars the bytes from 0x80 up would compare below 0x20 and be
  // escaped as controls.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
    }
    if (dialect == Dialect::kMessage) {
      if (c == '\0') {
        out += "\\0";
      } else if (c < 0x20 || c == 0x7f) {
        out += fmt::format("\\u{{{:x}}}", c);
      } else {
        out += static_cast<char>(c);
      }
    } else {
      if (c == '\b') {
        out += "\\b";
      } else if (c == '\f') {
        out += "\\f";
      } else if (c < 0x20) {
        out += fmt::format("\\u{:04x}", c);
      } else {
        out += static_cast<char>(c);
      }
    }
  }
}

}  // namespace

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  append_escaped(out, text, Dialect::kMessage);
  out += '"';
  return out;
}

std::string json_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, Dialect::kJson);
  return out;
}

std::string_view short_hash(std::string_view hash) { return first_characters(hash, 12); }

std::string_view short_commit(std::string_view id) { return first_characters(id, 7); }

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // For " ab " first is 1 and the last match is 2, giving length 2 - 1 + 1 = 2. The view points
  // into the caller's text.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace kestrova
