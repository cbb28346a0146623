// Time limits as messages name them.
#pragma once

#include <chrono>
#include <string>

#include <fmt/format.h>

namespace kestrova {

// "120s" for whole seconds, else "1500ms".
inline std::string limit_text(std::chrono::milliseconds limit) {
  return limit.count() % 1000 == 0 ? fmt::format("{}s", limit.count() / 1000) : fmt::format("{}ms", limit.count());
}

}  // namespace kestrova
