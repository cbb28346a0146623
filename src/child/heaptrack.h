// The node under heaptrack: finding its preload library and interpreter,
// the environment that loads the library into the node, and the recorder
// that turns one life's raw trace into the interpreted one as the node runs.
#pragma once

#include <sys/types.h>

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
// write its raw trace to `raw`.
std::vector<std::string> heaptrack_environment(const Heaptrack& heaptrack, const std::filesystem::path& raw);

// One life of the node's trace. The node's library writes its raw trace to
// a file, which never makes it wait; a thread of this process copies the
// file as it grows into heaptrack_interpret, which writes the interpreted
// trace. The interpreter is slow at first (it reads the symbols of each
// library the node loads, a second or more for a node that links gRPC), and
// written to a pipe it would hold the node up for as long, at its start and
// again at its relaunch; from the file, it catches up as the node runs. The
// copying thread also notes when the library first wrote, which is where the
// trace's clock starts. Used from one thread.
class TraceRecorder {
 public:
  // Makes `raw` anew, empty, for the node's library to write (a node still
  // writing to the one before keeps that), and starts the interpreter
  // writing `trace`, its messages in `log`.
  [[nodiscard]] static std::expected<TraceRecorder, std::string> start(const Heaptrack& heaptrack,
                                                                       const std::filesystem::path& raw,
                                                                       const std::filesystem::path& trace,
                                                                       const std::filesystem::path& log);
  TraceRecorder(TraceRecorder&& other) noexcept;
  TraceRecorder& operator=(TraceRecorder&&) = delete;
  TraceRecorder(const TraceRecorder&) = delete;
  TraceRecorder& operator=(const TraceRecorder&) = delete;
  // Kills an interpreter still running and reaps it, and removes the raw
  // trace unless its path has been made anew for the next life.
  ~TraceRecorder();

  // Says the node has exited: the thread copies the rest of the raw trace
  // and then ends the interpreter's input. Returns at once.
  void release();

  // When the node's library first wrote its trace; nothing if it has not
  // (yet). Once released, final.
  std::optional<std::chrono::steady_clock::time_point> first_write() const;

  // Releases and waits up to `limit` for the interpreter to end. Fails when
  // it ends otherwise than with 0, is still running then (it is killed), or
  // the raw trace could not be read to its end.
  [[nodiscard]] std::expected<void, std::string> finish(std::chrono::milliseconds limit);

 private:
  struct Copying;  // what the copying thread and this object share
  // The raw trace's path and the file made there.
  struct RawFile {
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
  };
  TraceRecorder(pid_t pid, RawFile raw, UniqueFd wake, std::unique_ptr<Copying> copying, std::thread copier);
  // Ends the copying and the interpreter, each if still going.
  void stop();

  pid_t pid_ = -1;  // -1 once reaped
  RawFile raw_;
  UniqueFd wake_;  // closed once the node has exited
  std::unique_ptr<Copying> copying_;
  std::thread copier_;
};

}  // namespace kestrova
