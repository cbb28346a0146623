// Sums of counts a node reports, which may be anything it likes.
#pragma once

#include <cstdint>

namespace kestrova {

// a + b, held at INT64_MAX or INT64_MIN rather than overflowing.
inline int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

}  // namespace kestrova
