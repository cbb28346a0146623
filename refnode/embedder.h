// The reference node's embedder: a deterministic feature-hashing stand-in for
// a sentence-embedding model. Words (and word pairs) are hashed into signed
// buckets and the vector is L2-normalised, so texts sharing words are close.
#pragma once

#include <string_view>
#include <vector>

namespace refnode {

std::vector<float> embed(std::string_view text, size_t dim);

// Dot product; the cosine similarity of two normalised vectors.
float cosine(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace refnode
