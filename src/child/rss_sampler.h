// Samples the node's resident set size from outside with `ps`, twice a
// second, into counters shared with the run: the latest value, the highest
// since a window was opened, and the timeline of every reading.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrova {

// One reading: when it was taken and the resident set size then.
struct RssReading {
  std::chrono::steady_clock::time_point at;
  uint64_t kib = 0;
};

// `ps -o rss=` output as KiB: trimmed, optional "+", digits only, no overflow.
std::optional<uint64_t> parse_rss(std::string_view output);

class RssSampler {
 public:
  // Starts the sampling thread "kestrova-rss"; it idles until `set_pid` and
  // runs until this handle is destroyed, which stops and joins it.
  [[nodiscard]] static std::expected<RssSampler, std::string> spawn(
      std::chrono::milliseconds interval = std::chrono::milliseconds(500));

  RssSampler(RssSampler&&) noexcept = default;
  RssSampler& operator=(RssSampler&&) = delete;
  RssSampler(const RssSampler&) = delete;
  RssSampler& operator=(const RssSampler&) = delete;
  ~RssSampler();

  // Called from any thread. A reading of the process named before, still
  // under way, is dropped when it ends.
  void set_pid(pid_t pid);
  // Opens a new peak window at a reading taken now, so that nothing read
  // before (in a phase before) counts in it: its peak is that reading, or 0
  // when the process cannot be read. Returns the reading kept, if any.
  std::optional<uint64_t> open_window();
  uint64_t peak_kib() const;
  uint64_t last_kib() const;
  // The latest reading if it was of the process `set_pid` named last: none
  // while the latest is still of the one before.
  std::optional<uint64_t> last_kib_of_current() const;
  // How many readings have been kept, and one more, taken by the caller:
  // for a figure that must be read at a given moment. It waits for a reading the thread
  // has under way, and returns the reading it kept, if any. A reading of 0
  // (a process that has exited but is not yet reaped) is never kept.
  uint64_t samples() const;
  std::optional<uint64_t> sample_now();
  // Every reading so far, oldest first.
  std::vector<RssReading> timeline() const;

  // What the sampling thread shares with the handle. Readings are taken one
  // at a time, so they land in the order they were taken; the counters sit
  // under one lock, so a reset never meets half a reading.
  struct Shared {
    std::mutex reading;  // held across one whole reading
    std::mutex mutex;    // guards everything below
    std::condition_variable wake;
    bool stop = false;
    int64_t pid = 0;
    uint64_t peak_kib = 0;
    uint64_t last_kib = 0;
    int64_t last_pid = 0;  // whose reading `last_kib` is
    uint64_t samples = 0;
    std::vector<RssReading> timeline;
  };

 private:
  RssSampler(std::shared_ptr<Shared> shared, std::thread thread)
      : shared_(std::move(shared)), thread_(std::move(thread)) {}
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace kestrova
