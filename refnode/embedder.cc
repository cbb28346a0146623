/*
 * Splits text into lower-cased words, adds each word and each adjacent pair to one hashed bucket,
 * and scales the result to unit length.
 */
#include "embedder.h"

#include <cctype>
#include <cmath>
#include <string>

namespace refnode {
namespace {

uint64_t fnv1a(std::string_view text, uint64_t seed) {
  uint64_t h = 0xcbf29ce484222325ULL ^ seed;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

void add_feature(std::vector<float>& v, std::string_view feature, float weight) {
  // One hash gives both the bucket, by remainder, and the sign, from its top bit. The vector must
  // not be empty; embed() returns early for that.
  uint64_t h = fnv1a(feature, 0);
  float sign = (h >> 63) ? -1.0f : 1.0f;
  v[h % v.size()] += sign * weight;
}

}  // namespace

std::vector<float> embed(std::string_view text, size_t dim) {
  std::vector<float> v(dim, 0.0f);
  if (dim == 0) return v;
  std::string previous, word;
  auto flush = [&] {
    if (word.empty()) return;
    add_feature(v, word, 1.0f);
    // "Red car" adds "red" and "car" at 1.0 and "red car" at 0.5.
    if (!previous.empty()) add_feature(v, previous + " " + word, 0.5f);
    previous = std::move(word);
    word.clear();
  };
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      flush();
    }
  }
  flush();
  double norm = 0;
  for (float x : v) norm += double(x) * x;
  // Text without words stays all zeros.
  if (norm > 0) {
    float inv = static_cast<float>(1.0 / std::sqrt(norm));
    for (float& x : v) x *= inv;
  }
  return v;
}

float cosine(const std::vector<float>& a, const std::vector<float>& b) {
  float dot = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) dot += a[i] * b[i];
  return dot;
}

}  // namespace refnode
