/*
 * Matches query text against one fixed shape in a single forward pass, without backtracking.
 * parse_count_query checks the length, then the Parser pulls tokens from its Lexer, which holds
 * just the current one. The expect helpers test that token and then move past it, so text needed
 * from it has to be copied out first. Errors from either class are messages carrying byte offsets,
 * and the Parser keeps the latest in error_ until fail() returns it.
 */
#include "cypher.h"

#include <cctype>
#include <charconv>

namespace refnode {
namespace {

enum class Token { kWord, kParam, kString, kNumber, kSymbol, kEnd };

struct Lexeme {
  Token kind = Token::kEnd;
  // A view into the query, so the query's buffer must outlive the lexeme. For a string literal it
  // still includes the quotes.
  std::string_view text;  // the source text (without "$" for parameters)
  std::string value;      // a string literal's value, escapes resolved
  size_t at = 0;
};

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Writes the lead byte with the high bits, then six bits for each continuation byte. For example,
// 0xE9 takes the two-byte branch: 0xC0 | 3 gives 0xC3, and 0x80 | 0x29 gives 0xA9.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads one token at a time, on demand: a query is never held as a list of
// tokens, whatever its shape.
class Lexer {
 public:
  explicit Lexer(std::string_view q) : q_(q) {}

  // Moves to the next token; false (with `error()`) when it cannot be read.
  bool advance() {
    while (i_ < q_.size() && std::isspace(static_cast<unsigned char>(q_[i_]))) ++i_;
    // The kind starts as kEnd, so running out of input is a successful advance that yields an end
    // token; the parser decides whether the query may stop there.
    current_ = Lexeme{.at = i_};
    if (i_ == q_.size()) return true;
    const char c = q_[i_];
    const size_t start = i_;
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      while (i_ < q_.size() && word_char(q_[i_])) ++i_;
      current_.kind = Token::kWord;
      current_.text = q_.substr(start, i_ - start);
    } else if (c == '$') {
      ++i_;
      while (i_ < q_.size() && word_char(q_[i_])) ++i_;
      // No word character followed the dollar sign, so i_ moved only past the sign itself.
      if (i_ == start + 1) return failed("empty parameter name at " + std::to_string(start));
      current_.kind = Token::kParam;
      current_.text = q_.substr(start + 1, i_ - start - 1);
    } else if (c == '\'' || c == '"') {
      return string_literal(c);
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '-' && i_ + 1 < q_.size() && std::isdigit(static_cast<unsigned char>(q_[i_ + 1])))) {
      // Steps over the first digit or the minus sign. A minus gets here only with a digit behind
      // it, so the text always holds at least one digit; a lone minus is refused as an unsupported
      // character.
      ++i_;
      while (i_ < q_.size() && std::isdigit(static_cast<unsigned char>(q_[i_]))) ++i_;
      current_.kind = Token::kNumber;
      current_.text = q_.substr(start, i_ - start);
    } else if (std::string_view("():.=*").find(c) != std::string_view::npos) {
      current_.kind = Token::kSymbol;
      current_.text = q_.substr(i_++, 1);
    } else {
      return failed("unsupported character '" + std::string(1, c) + "' at " + std::to_string(i_));
    }
    return true;
  }

  const Lexeme& current() const { return current_; }
  const std::string& error() const { return error_; }

 private:
  bool failed(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // Cypher's escapes: \t \b \n \r \f \' \" \\ and \uXXXX.
  bool string_literal(char quote) {
    const size_t start = i_++;
    std::string value;
    while (i_ < q_.size() && q_[i_] != quote) {
      if (q_[i_] != '\\') {
        value += q_[i_++];
        continue;
      }
      if (i_ + 1 >= q_.size()) break;
      const char e = q_[i_ + 1];
      const size_t escape_at = i_;
      i_ += 2;
      switch (e) {
        case 't': value += '\t'; break;
        case 'b': value += '\b'; break;
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 'f': value += '\f'; break;
        case '\'': case '"': case '\\': value += e; break;
        case 'u': {
          uint32_t cp = 0;
          if (i_ + 4 > q_.size() || std::from_chars(q_.data() + i_, q_.data() + i_ + 4, cp, 16).ptr != q_.data() + i_ + 4 ||
              (cp >= 0xD800 && cp <= 0xDFFF)) {
            return failed("bad \\u escape at " + std::to_string(escape_at));
          }
          append_utf8(value, cp);
          i_ += 4;
          break;
        }
        default:
          return failed("unsupported escape \\" + std::string(1, e) + " at " + std::to_string(escape_at));
      }
    }
    if (i_ >= q_.size()) return failed("unterminated string at " + std::to_string(start));
    ++i_;
    current_.kind = Token::kString;
    current_.text = q_.substr(start, i_ - start);
    current_.value = std::move(value);
    return true;
  }

  std::string_view q_;
  size_t i_ = 0;
  Lexeme current_;
  std::string error_;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : lexer_(text) {}

  std::expected<CountQuery, std::string> parse() {
    // This first read bypasses step(), so the lexer's message has to be passed on by hand; error_
    // is still empty.
    if (!lexer_.advance()) return fail(lexer_.error());
    CountQuery q;
    if (!expect_keyword("MATCH") || !expect_symbol("(")) return fail();
    // Copied before the token is known to be a word, because the expect() that checks it also
    // replaces it. A wrong token makes that check fail, and the copy is dropped. The label,
    // property and alias below follow the same pattern.
    const std::string variable(cur().text);
    if (!expect(Token::kWord, "a variable") || !expect_symbol(":")) return fail();
    q.label = cur().text;
    if (!expect(Token::kWord, "a label") || !expect_symbol(")")) return fail();
    // Without a WHERE the property stays unset and the value stays monostate.
    if (keyword("WHERE")) {
      if (!step()) return fail();
      // The same variable, as a variable: not a string or a parameter spelled alike.
      if (cur().kind != Token::kWord || cur().text != variable) {
        return fail("expected " + variable + " at " + std::to_string(cur().at));
      }
      if (!step() || !expect_symbol(".")) return fail();
      q.property = cur().text;
      if (!expect(Token::kWord, "a property") || !expect_symbol("=")) return fail();
      const Lexeme v = cur();
      switch (v.kind) {
        case Token::kParam: q.value = Parameter{std::string(v.text)}; break;
        case Token::kString: q.value = v.value; break;
        case Token::kNumber: {
          int64_t n = 0;
          // The lexer lets through only digits with an optional minus, so overflow is the one way
          // this can fail: 9223372036854775807 is accepted, 9223372036854775808 is not.
          if (std::from_chars(v.text.data(), v.text.data() + v.text.size(), n).ec != std::errc()) {
            return fail("number out of range at " + std::to_string(v.at));
          }
          q.value = n;
          break;
        }
        default: return fail("expected a parameter, a string or a number at " + std::to_string(v.at));
      }
      if (!step()) return fail();
    }
    if (!expect_keyword("RETURN")) return fail();
    // Tested with keyword() instead of expect_keyword() so the message can name the whole
    // supported form, for instance when a query returns a property.
    if (!keyword("COUNT")) return fail("only RETURN count(*) is supported (at " + std::to_string(cur().at) + ")");
    if (!step() || !expect_symbol("(") || !expect_symbol("*") || !expect_symbol(")")) return fail();
    q.alias = "count(*)";
    if (keyword("AS")) {
      if (!step()) return fail();
      q.alias = cur().text;
      if (!expect(Token::kWord, "an alias")) return fail();
    }
    // Whatever follows the count, such as a LIMIT, is refused rather than ignored, so no query is
    // answered as if it had asked for less.
    if (cur().kind != Token::kEnd) return fail("unsupported clause at " + std::to_string(cur().at));
    return q;
  }

 private:
  const Lexeme& cur() const { return lexer_.current(); }
  bool step() {
    if (lexer_.advance()) return true;
    error_ = lexer_.error();
    return false;
  }
  // Compares without moving on. Only the query's side is upper-cased, so callers must pass the
  // word in capitals; "match" in a query then equals "MATCH". The size test keeps prefixes from
  // matching and the index in range.
  bool keyword(std::string_view word) const {
    const Lexeme& l = cur();
    if (l.kind != Token::kWord || l.text.size() != word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      if (std::toupper(static_cast<unsigned char>(l.text[i])) != word[i]) return false;
    }
    return true;
  }
  // False means either the wrong token or an unreadable next one; error_ is set in both cases, so
  // callers can return a bare fail().
  bool expect(Token kind, std::string_view what) {
    if (cur().kind != kind) {
      error_ = "expected " + std::string(what) + " at " + std::to_string(cur().at);
      return false;
    }
    return step();
  }
  bool expect_symbol(std::string_view symbol) {
    if (cur().kind != Token::kSymbol || cur().text != symbol) {
      error_ = "expected '" + std::string(symbol) + "' at " + std::to_string(cur().at);
      return false;
    }
    return step();
  }
  bool expect_keyword(std::string_view word) {
    if (!keyword(word)) {
      error_ = "expected " + std::string(word) + " at " + std::to_string(cur().at);
      return false;
    }
    return step();
  }
  // An empty message stands for the error a failed step() or expect call has already stored.
  std::unexpected<std::string> fail(std::string message = {}) {
    return std::unexpected(message.empty() ? error_ : message);
  }

  Lexer lexer_;
  std::string error_;
};

}  // namespace

std::expected<CountQuery, std::string> parse_count_query(std::string_view text) {
  if (text.size() > kMaxQueryBytes) {
    return std::unexpected("query of " + std::to_string(text.size()) + " bytes; at most " +
                           std::to_string(kMaxQueryBytes) + " are accepted");
  }
  return Parser(text).parse();
}

}  // namespace refnode
