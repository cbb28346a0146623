/*
 * Decodes UTF-8 one sequence at a time, and trims, counts and cuts text on character boundaries.
 * Validation, lossy conversion and trimming rest on one strict check of a sequence, whose length
 * of 0 means ill-formed. Counting and cutting look only at whether a byte is a continuation byte,
 * so they never decode. The trimmed or cut views point into the caller's bytes, which must outlive
 * them.
 */
#include "util/utf8.h"

namespace kestrova {
namespace {

// Length of the well-formed sequence starting at `text[i]`, or 0.
size_t sequence_length(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;
  // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to 0, as a stray
  // continuation byte does.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Only the second byte's range depends on the lead: E0 80 80 would be overlong, and ED A0 80
    // the surrogate U+D800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below, which would otherwise run past the end of a truncated
  // sequence.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// The code point of the well-formed sequence of `length` bytes at `text[i]`.
char32_t code_point(std::string_view text, size_t i, size_t length) {
  // Indexed by sequence length. E2 80 A6 keeps 0x2 of its lead, then takes six bits from each
  // later byte: 0x80, then 0x2026.
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = static_cast<unsigned char>(text[i]) & kLeadMask[length];
  for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return cp;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  for (size_t length; !text.empty() && (length = sequence_length(text, 0)) > 0 &&
                      is_white_space(code_point(text, 0, length));) {
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    size_t start = text.size() - 1;
    while (start > 0 && is_continuation(text[start])) --start;
    size_t length = sequence_length(text, start);
    // The sequence must fill the tail exactly: in a space followed by a stray 0x80 the length is 1
    // but two bytes remain, so trimming stops.
    if (length != text.size() - start || !is_white_space(code_point(text, start, length))) break;
    text.remove_suffix(length);
  }
  return text;
}

size_t character_count(std::string_view text) {
  size_t count = 0;
  for (const char c : text) count += !is_continuation(c);
  return count;
}

std::string_view first_characters(std::string_view text, size_t max_chars) {
  size_t end = 0;
  for (size_t seen = 0; end < text.size(); ++end) {
    // Stops at the start of the character after the last wanted one, keeping that one's
    // continuation bytes.
    if (!is_continuation(text[end]) && seen++ == max_chars) break;
  }
  return text.substr(0, end);
}

std::string_view first_bytes(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // In range, since the text is longer than this.
  size_t end = max_bytes;
  while (end > 0 && is_continuation(text[end])) --end;
  return text.substr(0, end);
}

std::string fit(std::string_view text, size_t max_chars) {
  if (character_count(text) <= max_chars) return std::string(text);
  // With no room even for the ellipsis, the text stays whole, marked as cut.
  return std::string(first_characters(text, max_chars == 0 ? text.size() : max_chars - 1)) + "\u2026";
}

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t length = sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t length = sequence_length(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // One byte at a time: E2 80 before a letter gives two replacements, and the letter survives.
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace kestrova
