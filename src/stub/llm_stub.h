// The language-model stub: a tiny HTTP/1.1 server on loopback that the node
// uses as its provider. Every chat completion gets one canned extraction
// reply, every other request the model list. No prompt is ever read.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace kestrova {

extern const std::string_view kModelListJson;       // 89 bytes
extern const std::string_view kExtractionJson;      // 521 bytes
// The chat-completion body: the template with the escaped extraction reply.
const std::string& chat_completion_body();          // 793 bytes

struct StubTimings {
  // A request whose head and body have not all arrived this long after its
  // connection was accepted is dropped, so slow or idle clients cannot pin
  // threads and descriptors.
  std::chrono::milliseconds request_limit{10000};
  // The pause before accepting again when the process ran out of
  // descriptors or memory; a closing connection soon frees some.
  std::chrono::milliseconds accept_pause{100};
  // Connections served at once; at the cap the oldest one still waiting for
  // its request is closed to make room. 0: half the open-file limit.
  size_t max_connections = 0;
};

// The stub on 127.0.0.1 with an OS-chosen port: an accept thread
// "kestrova-stub" and a thread per connection. It owns its listener and
// threads; destroying it stops accepting, closes the open connections and
// waits for their threads.
class LlmStub {
 public:
  // The stub serving, or the socket or thread error.
  [[nodiscard]] static std::expected<LlmStub, std::string> start(StubTimings timings = {});

  LlmStub(LlmStub&&) noexcept;
  LlmStub& operator=(LlmStub&&) noexcept;
  ~LlmStub();

  // "http://127.0.0.1:port/v1"
  const std::string& url() const { return url_; }

 private:
  struct Server;
  LlmStub(std::unique_ptr<Server> server, std::string url);

  std::unique_ptr<Server> server_;
  std::string url_;
};

// Serves one request on connection `fd` and closes it. Returns the I/O error
// text, if any; the connection thread drops it.
std::expected<void, std::string> handle(int fd, std::chrono::milliseconds request_limit = StubTimings().request_limit);

}  // namespace kestrova
