/*
 * Holds the generated episode texts to fixed results, so that a change in the generator shows up
 * as a failure. Each test calls episode_text with nothing but a number and inspects the returned
 * string, so the tests share no state and need no order. Some compare single texts by length,
 * words and capacity; others run over numbers 0 to 1999 and check the spread of lengths and one
 * hash of all the bytes.
 */
#include "gen/episode_text.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Drops the "episode N: " prefix and the free-standing full stops: "episode 7: raft . index ."
// gives raft and index. The text must contain ": ".
std::vector<std::string> words_after_prefix(const std::string& text) {
  std::istringstream in(text.substr(text.find(": ") + 2));
  std::vector<std::string> words;
  for (std::string w; in >> w;) {
    if (w != ".") words.push_back(w);
  }
  return words;
}

// bytes covers the whole text with its prefix, while words leaves out prefix and full stops. An
// empty last means the ending is not compared.
struct Vector {
  uint64_t i;
  size_t bytes;
  size_t words;
  std::vector<std::string> first;
  std::vector<std::string> last;
};

TEST(EpisodeText, MatchesKnownVectors) {
  const Vector vectors[] = {
      {0, 6838, 902,
       {"and", "temporal", "index", "follower", "snapshot", "between", "raft", "arena", "to", "traversal",
        "cluster", "relation"},
       {"traversal", "the", "enrichment"}},
      {1, 3302, 429,
       {"session", "temporal", "provider", "model", "resolve", "latency", "entity", "coherence", "commit",
        "vector", "embedding", "retrieval"},
       {"residency", "compaction", "invalidate"}},
      {2, 1925, 252,
       {"embedding", "checkpoint", "traversal", "cluster", "of", "rerank", "and", "under", "leader", "flush"},
       {}},
      {7, 3973, 526, {"relation", "latency", "reflexion", "invalidate", "of", "episode", "vector", "raft"}, {}},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.i);
    std::string text = episode_text(v.i);
    EXPECT_EQ(text.size(), v.bytes);
    EXPECT_TRUE(text.starts_with("episode " + std::to_string(v.i) + ": "));
    EXPECT_TRUE(text.ends_with(" ."));
    auto words = words_after_prefix(text);
    EXPECT_EQ(words.size(), v.words);
    for (size_t k = 0; k < v.first.size(); ++k) EXPECT_EQ(words[k], v.first[k]) << "word " << k;
    for (size_t k = 0; k < v.last.size(); ++k) {
      // Counts back from the end: with 902 words and three expected, k = 0 looks at words[899].
      EXPECT_EQ(words[words.size() - v.last.size() + k], v.last[k]) << "last word " << k;
    }
  }
}

TEST(EpisodeText, LargestNumberHasTheLongestPrefixAndNeverGrows) {
  std::string text = episode_text(18446744073709551615ULL);
  EXPECT_TRUE(text.starts_with("episode 18446744073709551615: "));
  EXPECT_LE(text.size(), 8191u + 11u);
}

TEST(EpisodeText, TheReservationHoldsEveryText) {
  // The reservation is the target plus 32 bytes; a text that outgrew it
  // would have at least doubled its capacity.
  for (uint64_t i : {0ULL, 1ULL, 7ULL, 1999ULL, 18446744073709551615ULL}) {
    std::string text = episode_text(i);
    EXPECT_LE(text.capacity(), text.size() + 32) << i;
  }
}

TEST(EpisodeText, LengthsOverTheDefaultWorkload) {
  size_t shortest = SIZE_MAX, longest = 0, total = 0;
  for (uint64_t i = 0; i < 2000; ++i) {
    size_t n = episode_text(i).size();
    shortest = std::min(shortest, n);
    longest = std::max(longest, n);
    total += n;
  }
  EXPECT_EQ(shortest, 1035u);
  EXPECT_EQ(longest, 8196u);
  // Allows the mean to be off by 1 byte, which is 2000 bytes over the whole run.
  EXPECT_NEAR(static_cast<double>(total) / 2000, 4619, 1);
}

TEST(EpisodeText, TheDefaultWorkloadIsPinned) {
  // FNV-1a over the 2000 texts of a default run: any change to the words,
  // the draws or the lengths changes what every earlier result measured.
  uint64_t hash = 1469598103934665603ULL;
  for (uint64_t i = 0; i < 2000; ++i) {
    // The hash runs on from text to text, so their order matters too. The unsigned char keeps
    // bytes above 127 from being sign-extended.
    for (unsigned char c : episode_text(i)) hash = (hash ^ c) * 1099511628211ULL;
  }
  EXPECT_EQ(hash, 11709385799828726423ULL);
}

}  // namespace
}  // namespace kestrova
