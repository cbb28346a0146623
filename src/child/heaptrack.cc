#include "child/heaptrack.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "child/process.h"
#include "util/os_error.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kExitPoll{10};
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

std::vector<std::string> heaptrack_environment(const Heaptrack& heaptrack, const fs::path& fifo) {
  return {"LD_PRELOAD=" + heaptrack.follow.string(), "KESTROVA_HEAPTRACK_PRELOAD=" + heaptrack.preload.string(),
          "KESTROVA_HEAPTRACK_OUTPUT=" + fifo.string()};
}

std::expected<TraceRecorder, std::string> TraceRecorder::start(const Heaptrack& heaptrack, const fs::path& fifo,
                                                               const fs::path& trace, const fs::path& log) {
  std::error_code ec;
  fs::remove(fifo, ec);
  if (::mkfifo(fifo.c_str(), 0600) != 0) return std::unexpected(file_error("cannot make the fifo", fifo.string()));
  // Opened for both ends, which never waits: the interpreter then opens it
  // at once and sees its end only once this and the node have closed it.
  UniqueFd keeper(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));
  if (!keeper) return std::unexpected(file_error("cannot open", fifo.string()));
  UniqueFd watch(::inotify_init1(IN_CLOEXEC));
  if (!watch || ::inotify_add_watch(watch.get(), fifo.c_str(), IN_MODIFY) < 0) {
    return std::unexpected(file_error("cannot watch", fifo.string()));
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return std::unexpected(os_error("pipe"));
  UniqueFd wake_read(wake[0]), wake_write(wake[1]);
  const std::string argv[] = {heaptrack.interpret.string()};
  auto pid = start_command(argv, {.in = fifo, .out = trace, .err = log});
  if (!pid) return std::unexpected(fmt::format("cannot run {}: {}", heaptrack.interpret.string(), pid.error()));
  return TraceRecorder(std::move(keeper), *pid, std::move(watch), std::move(wake_read), std::move(wake_write));
}

TraceRecorder::TraceRecorder(UniqueFd keeper, pid_t pid, UniqueFd watch, UniqueFd wake_read, UniqueFd wake_write)
    : keeper_(std::move(keeper)),
      pid_(pid),
      watch_(std::move(watch)),
      wake_read_(std::move(wake_read)),
      wake_write_(std::move(wake_write)) {
  watcher_ = std::thread([watch = watch_.get(), wake = wake_read_.get(), first = first_write_.get()] {
    pollfd fds[] = {{.fd = watch, .events = POLLIN, .revents = 0}, {.fd = wake, .events = POLLIN, .revents = 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    if ((fds[0].revents & POLLIN) != 0) first->store(std::chrono::steady_clock::now().time_since_epoch().count());
  });
}

TraceRecorder::TraceRecorder(TraceRecorder&& other) noexcept
    : keeper_(std::move(other.keeper_)),
      pid_(std::exchange(other.pid_, -1)),
      watch_(std::move(other.watch_)),
      wake_read_(std::move(other.wake_read_)),
      wake_write_(std::move(other.wake_write_)),
      first_write_(std::move(other.first_write_)),
      watcher_(std::move(other.watcher_)) {}

TraceRecorder::~TraceRecorder() {
  stop_watching();
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  // Nothing to be done if the reap fails: the process is gone either way.
  (void)wait_blocking(pid_);
}

void TraceRecorder::stop_watching() {
  if (!watcher_.joinable()) return;
  const char byte = 0;
  // A full pipe would wake it as well; nothing else can fail here.
  (void)!::write(wake_write_.get(), &byte, 1);
  watcher_.join();
}

void TraceRecorder::release() {
  keeper_.reset();
  stop_watching();
}

std::optional<std::chrono::steady_clock::time_point> TraceRecorder::first_write() const {
  const int64_t ticks = first_write_ ? first_write_->load() : 0;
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
      if (!(*status)->success()) return std::unexpected("heaptrack_interpret " + describe(**status));
      return {};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(fmt::format("heaptrack_interpret did not end within {} ms", limit.count()));
    }
    std::this_thread::sleep_for(kExitPoll);
  }
}

}  // namespace kestrova
