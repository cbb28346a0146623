#include "stub/llm_stub.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "stub/request.h"
#include "util/fd.h"
#include "util/loopback.h"
#include "util/os_error.h"
#include "util/say.h"

namespace kestrova {
namespace {

using Clock = std::chrono::steady_clock;

// Errors that say the process is short of descriptors or memory for now:
// worth another accept after a pause.
bool out_of_resources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Errors of one failed connection (Linux reports pending network errors of
// the new socket through accept): the next accept may well succeed.
bool connection_failed(int error) {
  switch (error) {
    case EINTR: case ECONNABORTED: case EPROTO: case EPERM: case ENETDOWN: case ENOPROTOOPT:
    case EHOSTDOWN: case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Half the open-file limit: the harness and its gRPC channel keep the rest.
size_t default_max_connections() {
  constexpr size_t kMost = 4096;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMost;
  return std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur) / 2, 8, kMost);
}

// A connection's thread needs little stack; the default 8 MiB reservation
// costs more to map and unmap than the whole request takes to serve.
constexpr size_t kConnectionStack = 256 * 1024;

}  // namespace

struct LlmStub::Server {
  struct Connection {
    int fd;
    Clock::time_point accepted;
    std::atomic<bool> answering{false};
    bool closing = false;  // shut down to make room, or by the stop
    bool done = false;     // its thread has let go of it and is ending
    pthread_t thread{};
  };

  UniqueFd listener;
  StubTimings timings;
  size_t max_connections;
  std::thread acceptor;

  std::mutex mutex;
  std::condition_variable ended;  // signalled as connections end
  std::list<Connection> open;     // guarded by mutex; stable addresses
  bool stopping = false;          // guarded by mutex

  void accept_loop();
  void reap();       // with mutex held: joins the threads that ended
  void make_room();  // with mutex held
  bool serve(int fd);
  void finish(Connection& connection);
  void stop();
};

void LlmStub::Server::accept_loop() {
  for (;;) {
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
      }
      if (connection_failed(error)) continue;
      if (out_of_resources(error)) {
        std::this_thread::sleep_for(timings.accept_pause);
        continue;
      }
      return;  // the listener itself is broken: the stub accepts no more connections
    }
    if (!serve(fd)) ::close(fd);  // that connection only; the next may find a thread
  }
}

void LlmStub::Server::reap() {
  for (auto it = open.begin(); it != open.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    ::pthread_join(it->thread, nullptr);
    it = open.erase(it);
  }
}

void LlmStub::Server::make_room() {
  size_t live = 0;
  Connection* oldest = nullptr;
  for (Connection& c : open) {
    if (c.closing || c.done) continue;
    ++live;
    if (!c.answering && (oldest == nullptr || c.accepted < oldest->accepted)) oldest = &c;
  }
  if (live < max_connections || oldest == nullptr) return;
  // Its thread sees the end of the stream and lets go of it.
  oldest->closing = true;
  ::shutdown(oldest->fd, SHUT_RDWR);
}

bool LlmStub::Server::serve(int fd) {
  std::lock_guard lock(mutex);
  if (stopping) return false;
  reap();
  make_room();
  Connection& connection = open.emplace_back(fd, Clock::now());
  struct Start {
    Server* server;
    Connection* connection;
  };
  auto run = [](void* raw) -> void* {
    std::unique_ptr<Start> start(static_cast<Start*>(raw));
    Connection& c = *start->connection;
    (void)serve_request(c.fd, c.accepted + start->server->timings.request_limit, &c.answering);
    start->server->finish(c);
    return nullptr;
  };
  pthread_attr_t attr;
  bool started = ::pthread_attr_init(&attr) == 0;
  if (started) {
    ::pthread_attr_setstacksize(&attr, kConnectionStack);
    auto start = std::make_unique<Start>(Start{this, &connection});
    started = ::pthread_create(&connection.thread, &attr, run, start.get()) == 0;
    if (started) start.release();  // the thread owns it now
    ::pthread_attr_destroy(&attr);
  }
  if (!started) open.pop_back();
  return started;
}

void LlmStub::Server::finish(Connection& connection) {
  std::lock_guard lock(mutex);
  // Closed under the lock, so make_room never shuts down a number reused since.
  ::close(connection.fd);
  connection.done = true;
  ended.notify_all();
}

void LlmStub::Server::stop() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  // A listening socket shut down wakes the accept with an error.
  ::shutdown(listener.get(), SHUT_RDWR);
  if (acceptor.joinable()) acceptor.join();
  std::unique_lock lock(mutex);
  for (Connection& c : open) {
    if (c.done) continue;
    c.closing = true;
    ::shutdown(c.fd, SHUT_RDWR);
  }
  ended.wait(lock, [&] { return std::all_of(open.begin(), open.end(), [](const Connection& c) { return c.done; }); });
  reap();
}

std::expected<LlmStub, std::string> LlmStub::start(StubTimings timings) {
  auto listener = bind_loopback(SOMAXCONN);
  if (!listener) return std::unexpected(listener.error());
  auto server = std::make_unique<Server>();
  server->listener = std::move(listener->fd);
  server->timings = timings;
  server->max_connections = timings.max_connections != 0 ? timings.max_connections : default_max_connections();
  try {
    server->acceptor = std::thread([s = server.get()] { s->accept_loop(); });
  } catch (const std::system_error& e) {
    return std::unexpected(os_error("spawn stub thread", e.code()));
  }
  // Linux allows 15 characters; a failure here costs only the name.
  if (int error = ::pthread_setname_np(server->acceptor.native_handle(), "kestrova-stub"); error != 0) {
    say("cannot name the stub thread: {}", error_text(error));
  }
  return LlmStub(std::move(server), fmt::format("http://127.0.0.1:{}/v1", listener->port));
}

LlmStub::LlmStub(std::unique_ptr<Server> server, std::string url) : server_(std::move(server)), url_(std::move(url)) {}
LlmStub::LlmStub(LlmStub&&) noexcept = default;
LlmStub& LlmStub::operator=(LlmStub&& other) noexcept {
  if (server_) server_->stop();
  server_ = std::move(other.server_);
  url_ = std::move(other.url_);
  return *this;
}
LlmStub::~LlmStub() {
  if (server_) server_->stop();
}

}  // namespace kestrova
