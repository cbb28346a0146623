// Samples the node's resident set size from outside with `ps`, twice a
// second, into counters shared with the run: the latest value and the highest
// since the last reset.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// `ps -o rss=` output as KiB: trimmed, optional "+", digits only, no overflow.
std::optional<uint64_t> parse_rss(std::string_view output);

class RssSampler {
 public:
  // Starts the detached sampling thread "kestrova-rss"; it idles until
  // `set_pid` and runs for the rest of the process, outliving this handle.
  [[nodiscard]] static std::expected<RssSampler, std::string> spawn(
      std::chrono::milliseconds interval = std::chrono::milliseconds(500));

  void set_pid(pid_t pid);
  // Opens a new peak window at the latest sample (not at zero).
  void reset_peak();
  uint64_t peak_kib() const;
  uint64_t last_kib() const;

  struct Counters {
    std::atomic<int64_t> pid{0};
    std::atomic<uint64_t> peak_kib{0};
    std::atomic<uint64_t> last_kib{0};
  };

 private:
  explicit RssSampler(std::shared_ptr<Counters> counters) : counters_(std::move(counters)) {}
  std::shared_ptr<Counters> counters_;
};

}  // namespace kestrova
