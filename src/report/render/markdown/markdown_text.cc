#include "report/render/markdown/markdown_text.h"

#include <algorithm>
#include <cctype>

#include "util/utf8.h"

namespace kestrova::report {
namespace {

// What can start markup inside a line (emphasis, code, links, images,
// raw HTML, entities, table cells, strikethrough, math), escaped wherever
// text from the runs appears; a backslash before any punctuation is literal
// in CommonMark, so escaping more would also be safe, only less legible.
constexpr std::string_view kSpecial = "\\`*_[]<>|~&!#$";

}  // namespace

std::string markdown_text(std::string_view text, size_t max_chars) {
  const bool cut = text.size() > max_chars;
  text = first_bytes(text, max_chars);
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out += ' ';
    } else if (kSpecial.find(c) != std::string_view::npos) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return cut ? out + "…" : out;
}

bool linkable_url(std::string_view url) {
  return url.starts_with("https://") && std::all_of(url.begin(), url.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || std::string_view(":/._-~").find(c) != std::string_view::npos;
         });
}

}  // namespace kestrova::report
