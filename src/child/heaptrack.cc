#include "child/heaptrack.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "child/process.h"
#include "util/os_error.h"
#include "util/write_all.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kExitPoll{10};
constexpr size_t kCopyChunk = 1 << 16;
constexpr std::string_view kFollow = "libkestrova-heaptrack-follow.so";

}  // namespace

std::expected<Heaptrack, std::string> find_heaptrack(std::string_view path_list, const fs::path& kestrova) {
  auto missing = [](const std::string& what) {
    return std::unexpected(fmt::format("{} is not installed (install the Debian packages {})", what,
                                       kHeaptrackPackages));
  };
  const auto program = find_on_path(path_list, "heaptrack");
  if (!program) return missing("heaptrack");
  // Where the heaptrack script itself looks: ../lib/heaptrack beside it.
  std::error_code ec;
  const fs::path lib = fs::weakly_canonical(program->parent_path() / ".." / "lib" / "heaptrack", ec);
  Heaptrack heaptrack{.follow = {},
                      .preload = lib / "libheaptrack_preload.so",
                      .interpret = lib / "libexec" / "heaptrack_interpret",
                      .version = ""};
  for (const fs::path& part : {heaptrack.preload, heaptrack.interpret}) {
    if (!fs::is_regular_file(part, ec)) return missing(part.string());
  }
  const fs::path beside = kestrova.parent_path();
  for (const fs::path& follow : {beside / kFollow, beside / ".." / "lib" / "kestrova" / kFollow}) {
    if (fs::is_regular_file(follow, ec)) heaptrack.follow = fs::weakly_canonical(follow, ec);
    if (!heaptrack.follow.empty()) break;
  }
  if (heaptrack.follow.empty()) {
    return std::unexpected(fmt::format("{} is not beside {} nor in ../lib/kestrova: kestrova is not installed whole",
                                       kFollow, kestrova.string()));
  }
  const std::string argv[] = {program->string(), "--version"};
  auto ran = run_command(argv, {.in = Stream::kNull, .out = Stream::kCapture, .err = Stream::kNull});
  if (!ran) return std::unexpected(fmt::format("cannot run {}: {}", program->string(), ran.error()));
  heaptrack.version = ran->output.substr(0, ran->output.find('\n'));
  if (!ran->status.success() || !heaptrack.version.starts_with("heaptrack ")) {
    return std::unexpected(fmt::format("{} --version did not name a heaptrack version", program->string()));
  }
  return heaptrack;
}

std::vector<std::string> heaptrack_environment(const Heaptrack& heaptrack, const fs::path& raw) {
  return {"LD_PRELOAD=" + heaptrack.follow.string(), "KESTROVA_HEAPTRACK_PRELOAD=" + heaptrack.preload.string(),
          "KESTROVA_HEAPTRACK_OUTPUT=" + raw.string()};
}

struct TraceRecorder::Copying {
  std::atomic<int64_t> first_write{0};  // steady-clock ticks, 0 until then
  std::atomic<int> error{0};            // the errno that ended the copying before the trace's end
};

namespace {

// The copying thread's descriptors, closed as it ends.
struct CopyEnds {
  UniqueFd raw;    // the raw trace, read from its start
  UniqueFd watch;  // inotify on the raw trace's writes
  UniqueFd wake;   // at its end once the node has exited
  UniqueFd out;    // the interpreter's input
};

// Copies the raw trace into the interpreter's input as the node writes it,
// until the node has exited and the trace's end is reached, or the
// interpreter has gone. Closing the input then ends the interpreter.
void copy_as_written(CopyEnds ends, std::atomic<int64_t>& first_write, std::atomic<int>& error) {
  std::vector<char> buffer(kCopyChunk);
  bool exited = false;
  while (true) {
    const ssize_t n = ::read(ends.raw.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      return;
    }
    if (n > 0) {
      // Waiting on the file until now, this thread reads the first bytes as they are written.
      if (first_write == 0) first_write = std::chrono::steady_clock::now().time_since_epoch().count();
      // A failed write is the interpreter's end, which finish reports.
      if (write_all(ends.out.get(), std::string_view(buffer.data(), static_cast<size_t>(n))) != 0) return;
      continue;
    }
    if (exited) return;
    // At the end of what the node has written so far: more, or its exit.
    pollfd fds[] = {{.fd = ends.watch.get(), .events = POLLIN, .revents = 0},
                    {.fd = ends.wake.get(), .events = POLLIN, .revents = 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return;
    }
    // One more read after the exit takes what the node wrote last.
    if (fds[1].revents != 0) exited = true;
    if ((fds[0].revents & POLLIN) != 0) {
      char events[4096];
      while (::read(ends.watch.get(), events, sizeof events) > 0) {
      }
    }
  }
}

}  // namespace

std::expected<TraceRecorder, std::string> TraceRecorder::start(const Heaptrack& heaptrack, const fs::path& raw,
                                                               const fs::path& trace, const fs::path& log) {
  std::error_code ec;
  fs::remove(raw, ec);
  // Made here, so it is there to be read before the node writes; the node's library opens it without emptying it.
  UniqueFd file(::open(raw.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  struct stat made {};
  if (!file || ::fstat(file.get(), &made) != 0) return std::unexpected(file_error("cannot make", raw.string()));
  UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch || ::inotify_add_watch(watch.get(), raw.c_str(), IN_MODIFY) < 0) {
    return std::unexpected(file_error("cannot watch", raw.string()));
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return std::unexpected(os_error("pipe"));
  UniqueFd wake_read(wake[0]), wake_write(wake[1]);
  // A socket, so a write to an interpreter that has gone fails with EPIPE, raising no SIGPIPE.
  int input[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) return std::unexpected(os_error("socketpair"));
  UniqueFd input_read(input[0]), input_write(input[1]);
  const std::string argv[] = {heaptrack.interpret.string()};
  auto pid = start_command(argv, {.in = input_read.get(), .out = trace, .err = log});
  if (!pid) return std::unexpected(fmt::format("cannot run {}: {}", heaptrack.interpret.string(), pid.error()));
  input_read.reset();
  auto copying = std::make_unique<Copying>();
  std::thread copier(copy_as_written,
                     CopyEnds{.raw = std::move(file), .watch = std::move(watch), .wake = std::move(wake_read),
                              .out = std::move(input_write)},
                     std::ref(copying->first_write), std::ref(copying->error));
  return TraceRecorder(*pid, {.path = raw, .device = made.st_dev, .inode = made.st_ino}, std::move(wake_write),
                       std::move(copying), std::move(copier));
}

TraceRecorder::TraceRecorder(pid_t pid, RawFile raw, UniqueFd wake, std::unique_ptr<Copying> copying,
                             std::thread copier)
    : pid_(pid), raw_(std::move(raw)), wake_(std::move(wake)), copying_(std::move(copying)), copier_(std::move(copier)) {}

TraceRecorder::TraceRecorder(TraceRecorder&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      raw_(std::exchange(other.raw_, {})),
      wake_(std::move(other.wake_)),
      copying_(std::move(other.copying_)),
      copier_(std::move(other.copier_)) {}

TraceRecorder::~TraceRecorder() {
  stop();
  // Unless the next life has made the path anew, which its node may not yet have opened.
  struct stat now {};
  if (!raw_.path.empty() && ::stat(raw_.path.c_str(), &now) == 0 && now.st_dev == raw_.device &&
      now.st_ino == raw_.inode) {
    ::unlink(raw_.path.c_str());
  }
}

void TraceRecorder::stop() {
  if (pid_ >= 0) {
    // Killed first: a copy waiting to write to it then fails at once.
    ::kill(pid_, SIGKILL);
    // Nothing to be done if the reap fails: the process is gone either way.
    (void)wait_blocking(pid_);
    pid_ = -1;
  }
  release();
  if (copier_.joinable()) copier_.join();
}

void TraceRecorder::release() {
  // Its closed end wakes the copying thread.
  wake_.reset();
}

std::optional<std::chrono::steady_clock::time_point> TraceRecorder::first_write() const {
  const int64_t ticks = copying_ ? copying_->first_write.load() : 0;
  if (ticks == 0) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
}

std::expected<void, std::string> TraceRecorder::finish(std::chrono::milliseconds limit) {
  release();
  if (pid_ < 0) return std::unexpected("the trace's interpreter was already waited for");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto status = try_wait(pid_);
    if (!status) return std::unexpected(status.error());
    if (*status) {
      pid_ = -1;
      copier_.join();
      if (!(*status)->success()) return std::unexpected("heaptrack_interpret " + describe(**status));
      if (const int error = copying_->error) return std::unexpected(os_error("cannot copy the raw trace", error));
      return {};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(fmt::format("heaptrack_interpret did not end within {} ms", limit.count()));
    }
    std::this_thread::sleep_for(kExitPoll);
  }
}

}  // namespace kestrova
