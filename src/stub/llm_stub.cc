#include "stub/llm_stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "util/decimal.h"
#include "util/fd.h"
#include "util/quote.h"
#include "util/say.h"

namespace kestrova {

const std::string_view kModelListJson =
    R"({"object":"list","data":[{"id":"kestrova-model","object":"model","owned_by":"kestrova"}]})";

const std::string_view kExtractionJson =
    R"({"entities":[{"name":"Entity_A","entity_type":"Person","summary":"a synthetic person"},)"
    R"({"name":"Entity_B","entity_type":"Organization","summary":"a synthetic organization"}],)"
    R"("edges":[{"name":"AFFILIATED_WITH","fact":"Entity_A is affiliated with Entity_B.",)"
    R"("source_entity":"Entity_A","target_entity":"Entity_B"}],"episodes":[],"resolutions":[],"verdicts":[],)"
    R"("decision":"create","summary":"a synthetic entity","contradicts":false,"contradicted_edge_uuid":null,)"
    R"("reasoning":"no contradiction","t_valid":null,"t_invalid":null})";

namespace {

constexpr std::string_view kChatBefore =
    R"({"id":"kestrova","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":")";
constexpr std::string_view kChatAfter =
    R"("},"finish_reason":"stop"}],"usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})";

constexpr size_t kChunk = 4096;
constexpr size_t kMaxHead = 1048576;

std::string errno_text(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// Reads once; the byte count (0 at end of stream) or the error.
std::expected<size_t, std::string> read_some(int fd, char* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd, buffer, size, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected("read: the client sent nothing for too long");
    if (errno != EINTR) return std::unexpected(errno_text("read"));
  }
}

std::expected<void, std::string> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text("write"));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Whether `text` starts with `lower` (lower case), letters compared without case.
bool starts_with_nocase(std::string_view text, std::string_view lower) {
  if (text.size() < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}

// The value of the first header line named `lower_name` (lower case, no
// colon), trimmed; nothing when there is none. Copies nothing.
std::optional<std::string_view> header_value(std::string_view head, std::string_view lower_name) {
  while (!head.empty()) {
    size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > lower_name.size() && line[lower_name.size()] == ':' && starts_with_nocase(line, lower_name)) {
      return trim_ascii(line.substr(lower_name.size() + 1));
    }
  }
  return std::nullopt;
}

// The declared body length from the first "content-length:" line, if it
// parses as an unsigned decimal.
std::optional<uint64_t> declared_length(std::string_view head) {
  auto header = header_value(head, "content-length");
  if (!header) return std::nullopt;
  return parse_decimal(*header);
}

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

// A connection's thread needs little stack; the default 8 MiB reservation
// costs more to map and unmap than the whole request takes to serve.
constexpr size_t kConnectionStack = 256 * 1024;

struct Connection {
  int fd;
  std::chrono::milliseconds idle_limit;
};

void* serve_connection(void* raw) {
  std::unique_ptr<Connection> connection(static_cast<Connection*>(raw));
  (void)handle(connection->fd, connection->idle_limit);
  return nullptr;
}

// Serves `fd` on a detached thread of its own; false when none can start.
bool serve_detached(int fd, std::chrono::milliseconds idle_limit) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  ::pthread_attr_setstacksize(&attr, kConnectionStack);
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto connection = std::make_unique<Connection>(Connection{fd, idle_limit});
  pthread_t thread;
  const bool started = ::pthread_create(&thread, &attr, serve_connection, connection.get()) == 0;
  ::pthread_attr_destroy(&attr);
  if (started) connection.release();  // the thread owns it now
  return started;
}

void accept_loop(UniqueFd listener, StubTimings timings) {
  for (;;) {
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (connection_failed(errno)) continue;
      if (out_of_resources(errno)) {
        std::this_thread::sleep_for(timings.accept_pause);
        continue;
      }
      return;  // the listener itself is broken: the stub accepts no more connections
    }
    if (!serve_detached(fd, timings.idle_limit)) ::close(fd);  // that connection only; the next may find a thread
  }
}

}  // namespace

// The texts below are never destroyed: detached connection threads may
// still be reading them while the process exits.
const std::string& chat_completion_body() {
  static const std::string& body =
      *new std::string(std::string(kChatBefore) + json_escaped(kExtractionJson) + std::string(kChatAfter));
  return body;
}

namespace {

std::string whole_response(std::string_view body) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      body.size(), body);
}

// The two answers, head and body, built once.
const std::string& chat_response() {
  static const std::string& response = *new std::string(whole_response(chat_completion_body()));
  return response;
}
const std::string& model_list_response() {
  static const std::string& response = *new std::string(whole_response(kModelListJson));
  return response;
}

}  // namespace

std::expected<void, std::string> handle(int raw_fd, std::chrono::milliseconds idle_limit) {
  UniqueFd fd(raw_fd);
  // A zero timeval would mean no limit at all.
  const auto idle_us = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(idle_limit).count());
  const timeval idle = {.tv_sec = static_cast<time_t>(idle_us / 1000000),
                        .tv_usec = static_cast<suseconds_t>(idle_us % 1000000)};
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle) != 0) {
    return std::unexpected(errno_text("setsockopt"));
  }
  std::string buffer;
  buffer.reserve(kChunk);
  char chunk[kChunk];
  size_t head_end;
  for (;;) {
    auto n = read_some(fd.get(), chunk, sizeof chunk);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    buffer.append(chunk, *n);
    size_t found = buffer.find("\r\n\r\n");
    if (found != std::string::npos) {
      head_end = found + 4;
      break;
    }
    if (buffer.size() > kMaxHead) return {};
  }
  std::string_view head(buffer.data(), head_end);
  std::string_view request_line = head.substr(0, head.find('\n'));
  bool chat = request_line.find("/chat/completions") != std::string_view::npos;

  if (auto length = declared_length(head)) {
    uint64_t received = buffer.size() - head_end;
    // Without the interim answer a client that asked for it waits a while
    // before it sends the body.
    auto expect = header_value(head, "expect");
    if (received < *length && expect && expect->size() == 12 && starts_with_nocase(*expect, "100-continue")) {
      if (auto sent = write_all(fd.get(), "HTTP/1.1 100 Continue\r\n\r\n"); !sent) return sent;
    }
    while (received < *length) {
      auto n = read_some(fd.get(), chunk, static_cast<size_t>(std::min<uint64_t>(sizeof chunk, *length - received)));
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      received += *n;
    }
  }

  return write_all(fd.get(), chat ? chat_response() : model_list_response());
}

std::expected<std::string, std::string> start_llm_stub(StubTimings timings) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return std::unexpected(errno_text("socket"));
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return std::unexpected(errno_text("bind"));
  if (::listen(listener.get(), SOMAXCONN) != 0) return std::unexpected(errno_text("listen"));
  socklen_t length = sizeof sa;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
    return std::unexpected(errno_text("getsockname"));
  }
  std::string url = fmt::format("http://127.0.0.1:{}/v1", ntohs(sa.sin_port));
  // Built once, before any connection thread reads them.
  chat_response();
  model_list_response();
  std::thread thread;
  try {
    thread = std::thread(accept_loop, std::move(listener), timings);
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("spawn stub thread: ") + e.what());
  }
  // Linux allows 15 characters; a failure here costs only the name.
  if (int error = ::pthread_setname_np(thread.native_handle(), "kestrova-stub"); error != 0) {
    say("cannot name the stub thread: {}", std::strerror(error));
  }
  thread.detach();
  return url;
}

}  // namespace kestrova
