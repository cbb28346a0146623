// The node under heaptrack: finding its preload library and interpreter,
// the environment that loads the library into the node, and the recorder
// that turns one life's raw trace into the interpreted one as the node runs.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "util/fd.h"

namespace kestrova {

struct Heaptrack {
  std::filesystem::path follow;     // kestrova's own library that loads heaptrack's past a script
  std::filesystem::path preload;    // libheaptrack_preload.so
  std::filesystem::path interpret;  // heaptrack_interpret
  std::string version;              // "heaptrack 1.4.0"
};

// The Debian packages that provide them.
inline constexpr std::string_view kHeaptrackPackages = "heaptrack and libheaptrack";

// Finds `heaptrack` through `path_list` (PATH's form), its library and
// interpreter beside it, and reads the version; and kestrova's own library
// beside `kestrova` (this program), or in ../lib/kestrova from it. Returns
// the reason when any is missing or will not run.
[[nodiscard]] std::expected<Heaptrack, std::string> find_heaptrack(std::string_view path_list,
                                                                   const std::filesystem::path& kestrova);

// The node's environment entries that load heaptrack's library (through
// kestrova's, which follows a script into the program it runs) and have it
// write its raw trace to `fifo`.
std::vector<std::string> heaptrack_environment(const Heaptrack& heaptrack, const std::filesystem::path& fifo);

// One life of the node's trace: a fifo the node's library writes to, read
// by heaptrack_interpret into a file as the node runs. This process holds
// the fifo open too, so the interpreter reads on until `finish`, whenever
// the node opens it, or if it never does. A thread of its own notes when
// the library first wrote, which is where the trace's clock starts. Used
// from one thread.
class TraceRecorder {
 public:
  // Makes `fifo` anew (a node still writing to the one before keeps it)
  // and starts the interpreter writing `trace`, its messages in `log`.
  [[nodiscard]] static std::expected<TraceRecorder, std::string> start(const Heaptrack& heaptrack,
                                                                       const std::filesystem::path& fifo,
                                                                       const std::filesystem::path& trace,
                                                                       const std::filesystem::path& log);
  TraceRecorder(TraceRecorder&& other) noexcept;
  TraceRecorder& operator=(TraceRecorder&&) = delete;
  TraceRecorder(const TraceRecorder&) = delete;
  TraceRecorder& operator=(const TraceRecorder&) = delete;
  // Kills an interpreter still running and reaps it.
  ~TraceRecorder();

  // Lets go of the fifo: once the node has exited too, the interpreter
  // reads to the end. Call when the node has exited.
  void release();

  // When the node's library first wrote to the fifo; nothing if it has not
  // (yet). Once released, final.
  std::optional<std::chrono::steady_clock::time_point> first_write() const;

  // Releases the fifo and waits up to `limit` for the interpreter to end.
  // Fails when it ends otherwise than with 0, or is still running then
  // (it is killed).
  [[nodiscard]] std::expected<void, std::string> finish(std::chrono::milliseconds limit);

 private:
  TraceRecorder(UniqueFd keeper, pid_t pid, UniqueFd watch, UniqueFd wake_read, UniqueFd wake_write);
  void stop_watching();

  UniqueFd keeper_;
  pid_t pid_ = -1;  // -1 once reaped
  UniqueFd watch_;  // inotify on the fifo's writes
  UniqueFd wake_read_, wake_write_;  // ends the watcher
  // Steady-clock ticks of the first write, 0 until then; set by the watcher.
  std::unique_ptr<std::atomic<int64_t>> first_write_ = std::make_unique<std::atomic<int64_t>>(0);
  std::thread watcher_;  // last: started once the rest is there
};

}  // namespace kestrova
