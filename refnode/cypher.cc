#include "cypher.h"

#include <cctype>
#include <charconv>
#include <vector>

namespace refnode {
namespace {

enum class Token { kWord, kParam, kString, kNumber, kSymbol, kEnd };

struct Lexeme {
  Token kind;
  std::string text;
  size_t at;
};

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::expected<std::vector<Lexeme>, std::string> lex(std::string_view q) {
  std::vector<Lexeme> out;
  size_t i = 0;
  while (i < q.size()) {
    char c = q[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t start = i;
      while (i < q.size() && word_char(q[i])) ++i;
      out.push_back({Token::kWord, std::string(q.substr(start, i - start)), start});
    } else if (c == '$') {
      size_t start = ++i;
      while (i < q.size() && word_char(q[i])) ++i;
      if (i == start) return std::unexpected("empty parameter name at " + std::to_string(start - 1));
      out.push_back({Token::kParam, std::string(q.substr(start, i - start)), start - 1});
    } else if (c == '\'' || c == '"') {
      size_t start = i++;
      std::string text;
      while (i < q.size() && q[i] != c) {
        if (q[i] == '\\' && i + 1 < q.size()) ++i;
        text += q[i++];
      }
      if (i == q.size()) return std::unexpected("unterminated string at " + std::to_string(start));
      ++i;
      out.push_back({Token::kString, text, start});
    } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '-' && i + 1 < q.size() && std::isdigit(static_cast<unsigned char>(q[i + 1])))) {
      size_t start = i++;
      while (i < q.size() && std::isdigit(static_cast<unsigned char>(q[i]))) ++i;
      out.push_back({Token::kNumber, std::string(q.substr(start, i - start)), start});
    } else if (std::string_view("():.=*").find(c) != std::string_view::npos) {
      out.push_back({Token::kSymbol, std::string(1, c), i++});
    } else {
      return std::unexpected("unsupported character '" + std::string(1, c) + "' at " + std::to_string(i));
    }
  }
  out.push_back({Token::kEnd, "", q.size()});
  return out;
}

bool keyword(const Lexeme& l, std::string_view word) {
  if (l.kind != Token::kWord || l.text.size() != word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(l.text[i])) != word[i]) return false;
  }
  return true;
}

class Parser {
 public:
  explicit Parser(std::vector<Lexeme> lexemes) : l_(std::move(lexemes)) {}

  std::expected<CountQuery, std::string> parse() {
    CountQuery q;
    if (!expect_keyword("MATCH") || !expect_symbol("(")) return fail();
    std::string variable = l_[i_].text;
    if (!expect(Token::kWord, "a variable") || !expect_symbol(":")) return fail();
    q.label = l_[i_].text;
    if (!expect(Token::kWord, "a label") || !expect_symbol(")")) return fail();
    if (keyword(l_[i_], "WHERE")) {
      ++i_;
      if (l_[i_].text != variable) return fail("expected " + variable + " at " + std::to_string(l_[i_].at));
      ++i_;
      if (!expect_symbol(".")) return fail();
      q.property = l_[i_].text;
      if (!expect(Token::kWord, "a property") || !expect_symbol("=")) return fail();
      const Lexeme& v = l_[i_++];
      switch (v.kind) {
        case Token::kParam: q.value = Parameter{v.text}; break;
        case Token::kString: q.value = v.text; break;
        case Token::kNumber: {
          int64_t n = 0;
          if (std::from_chars(v.text.data(), v.text.data() + v.text.size(), n).ec != std::errc()) {
            return fail("number out of range at " + std::to_string(v.at));
          }
          q.value = n;
          break;
        }
        default: return fail("expected a parameter, a string or a number at " + std::to_string(v.at));
      }
    }
    if (!expect_keyword("RETURN")) return fail();
    if (!keyword(l_[i_], "COUNT")) return fail("only RETURN count(*) is supported (at " + std::to_string(l_[i_].at) + ")");
    ++i_;
    if (!expect_symbol("(") || !expect_symbol("*") || !expect_symbol(")")) return fail();
    q.alias = "count(*)";
    if (keyword(l_[i_], "AS")) {
      ++i_;
      q.alias = l_[i_].text;
      if (!expect(Token::kWord, "an alias")) return fail();
    }
    if (l_[i_].kind != Token::kEnd) return fail("unsupported clause at " + std::to_string(l_[i_].at));
    return q;
  }

 private:
  bool expect(Token kind, std::string_view what) {
    if (l_[i_].kind != kind) {
      error_ = "expected " + std::string(what) + " at " + std::to_string(l_[i_].at);
      return false;
    }
    ++i_;
    return true;
  }
  bool expect_symbol(std::string_view symbol) {
    if (l_[i_].kind != Token::kSymbol || l_[i_].text != symbol) {
      error_ = "expected '" + std::string(symbol) + "' at " + std::to_string(l_[i_].at);
      return false;
    }
    ++i_;
    return true;
  }
  bool expect_keyword(std::string_view word) {
    if (!keyword(l_[i_], word)) {
      error_ = "expected " + std::string(word) + " at " + std::to_string(l_[i_].at);
      return false;
    }
    ++i_;
    return true;
  }
  std::unexpected<std::string> fail(std::string message = {}) {
    return std::unexpected(message.empty() ? error_ : message);
  }

  std::vector<Lexeme> l_;
  size_t i_ = 0;
  std::string error_;
};

}  // namespace

std::expected<CountQuery, std::string> parse_count_query(std::string_view text) {
  auto lexemes = lex(text);
  if (!lexemes) return std::unexpected(lexemes.error());
  return Parser(std::move(*lexemes)).parse();
}

}  // namespace refnode
