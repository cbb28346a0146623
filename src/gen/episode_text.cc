/*
 * Builds an episode's text from its number with a small generator whose state lives on the stack,
 * so calls share nothing and can run in parallel. The first draw fixes the target length and each
 * later draw picks one word, so adding or reordering draws changes the texts, as does editing the
 * word list.
 */
#include "gen/episode_text.h"

#include <array>
#include <charconv>
#include <string_view>

namespace kestrova {
namespace {

constexpr std::array<std::string_view, 52> kWords = {
    "memory",     "graph",      "episode",    "entity",    "relation",  "vector",
    "index",      "shard",      "raft",       "consensus", "enrichment", "temporal",
    "resolve",    "invalidate", "commit",     "session",   "budget",    "sweep",
    "checkpoint", "backoff",    "cluster",    "leader",    "follower",  "snapshot",
    "compaction", "embedding",  "cosine",     "rerank",    "retrieval", "fusion",
    "traversal",  "coherence",  "dream",      "reflexion", "summarize", "provider",
    "model",      "latency",    "throughput", "residency", "arena",     "memtable",
    "flush",      "the",        "a",          "of",        "and",       "to",
    "with",       "over",       "under",      "between",
};

// SplitMix64: one draw advances the state and returns it mixed.
uint64_t draw(uint64_t& state) {
  state += 0x9E3779B97F4A7C15ULL;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

std::string episode_text(uint64_t i) {
  uint64_t state = (i * 0x2545F4914F6CDD1DULL) ^ 0xD1B54A32D192ED03ULL;
  // The remainder is 0 to 7167, so the target lies between 1024 and 8191 bytes.
  const size_t target = draw(state) % 7168 + 1024;

  // The finished text is at most target + 11 bytes, so this never grows.
  std::string text;
  text.reserve(target + 32);
  text += "episode ";
  // Twenty digits hold the largest 64-bit number, so the conversion cannot run out of room.
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, i);
  text.append(digits, end);
  text += ": ";
  // The last word starts at target - 1 at the latest; ten letters, a space and the period then end
  // at target + 11.
  while (text.size() < target) {
    text += kWords[draw(state) % kWords.size()];
    text += ' ';
  }
  text += '.';
  return text;
}

}  // namespace kestrova
