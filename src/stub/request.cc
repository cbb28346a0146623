/*
 * Reads one HTTP request from a socket and answers it with one of two fixed JSON replies. The
 * request line alone picks the reply; the body is read so that the client can finish sending it,
 * and its bytes are dropped. The reads for head and body share one absolute deadline. Each reply
 * is built on first use and reused by later calls, so its text cannot depend on the request.
 */
#include "stub/request.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "stub/llm_stub.h"
#include "util/decimal.h"
#include "util/fd.h"
#include "util/os_error.h"
#include "util/quote.h"
#include "util/write_all.h"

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

using Clock = std::chrono::steady_clock;

// Reads once, waiting no later than `deadline`; the byte count (0 at end of
// stream) or the error.
std::expected<size_t, std::string> read_some(int fd, char* buffer, size_t size, Clock::time_point deadline) {
  for (;;) {
    // Rounded up: with 0.4 ms left this gives 1, where truncation would give 0 and report a
    // timeout too early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::unexpected("read: the request did not arrive in time");
    pollfd ready = {.fd = fd, .events = POLLIN, .revents = 0};
    // Waits in slices of at most a minute, which keeps the value within an int; 150 s left means
    // 60, 60 and 30.
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<int64_t>(left, 60000)));
    if (polled < 0 && errno != EINTR) return std::unexpected(os_error("poll"));
    if (polled <= 0) continue;
    ssize_t n = ::recv(fd, buffer, size, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(os_error("read"));
  }
}

std::expected<void, std::string> send_all(int fd, std::string_view data) {
  if (int error = write_all(fd, data); error != 0) return std::unexpected(os_error("write", error));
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
    // The size test comes first so that the index is valid. The colon must follow at once, so
    // "Expected: x" does not match "expect".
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

}  // namespace

const std::string& chat_completion_body() {
  // Escaped because the object travels as a string value inside another JSON document: {"entities"
  // becomes {\"entities\" between the two halves.
  static const std::string body = std::string(kChatBefore) + json_escaped(kExtractionJson) + std::string(kChatAfter);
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
  static const std::string response = whole_response(chat_completion_body());
  return response;
}
const std::string& model_list_response() {
  static const std::string response = whole_response(kModelListJson);
  return response;
}

}  // namespace

std::expected<void, std::string> serve_request(int fd, Clock::time_point deadline, std::atomic<bool>* answering) {
  std::string buffer;
  buffer.reserve(kChunk);
  char chunk[kChunk];
  size_t head_end;
  for (;;) {
    auto n = read_some(fd, chunk, sizeof chunk, deadline);
    if (!n) return std::unexpected(n.error());
    // A peer that closes before its head is complete gets no answer, and that does not count as an
    // error.
    if (*n == 0) return {};
    buffer.append(chunk, *n);
    // Searches the whole buffer, not just the new bytes, since the blank line may be split between
    // two reads.
    size_t found = buffer.find("\r\n\r\n");
    if (found != std::string::npos) {
      head_end = found + 4;
      break;
    }
    if (buffer.size() > kMaxHead) return {};
  }
  // These views point into the buffer, which must not grow from here on; later reads fill only the
  // chunk.
  std::string_view head(buffer.data(), head_end);
  std::string_view request_line = head.substr(0, head.find('\n'));
  bool chat = request_line.find("/chat/completions") != std::string_view::npos;

  if (auto length = declared_length(head)) {
    // Body bytes that came along with the head: 500 read with a 200-byte head leave 300, so a
    // declared 1000 needs 700 more.
    uint64_t received = buffer.size() - head_end;
    // Without the interim answer a client that asked for it waits a while
    // before it sends the body.
    auto expect = header_value(head, "expect");
    // Skipped when the whole body is already here. The size and prefix tests together make a full
    // match without case.
    if (received < *length && expect && expect->size() == 12 && starts_with_nocase(*expect, "100-continue")) {
      if (auto sent = send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n"); !sent) return sent;
    }
    while (received < *length) {
      // Asks for nothing past the declared end; the subtraction cannot wrap, because the loop runs
      // only while less has been received.
      auto n = read_some(fd, chunk, static_cast<size_t>(std::min<uint64_t>(sizeof chunk, *length - received)), deadline);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      received += *n;
    }
  }

  // Set before the first byte of the answer goes out, so the flag never lags behind what the
  // client sees.
  if (answering != nullptr) answering->store(true);
  return send_all(fd, chat ? chat_response() : model_list_response());
}

// Takes over the descriptor, which serve_request itself leaves open, and turns the limit into a
// deadline counted from this call.
std::expected<void, std::string> handle(int fd, std::chrono::milliseconds request_limit) {
  UniqueFd owned(fd);
  return serve_request(fd, Clock::now() + request_limit);
}

}  // namespace kestrova
