// The language-model stub: a tiny HTTP/1.1 server on loopback that the node
// uses as its provider. Every chat completion gets one canned extraction
// reply, every other request the model list. No prompt is ever read.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace kestrova {

extern const std::string_view kModelListJson;       // 89 bytes
extern const std::string_view kExtractionJson;      // 521 bytes
// The chat-completion body: the template with the escaped extraction reply.
const std::string& chat_completion_body();          // 793 bytes

struct StubTimings {
  // A connection that sends nothing for this long is closed, so idle
  // clients cannot pin threads and descriptors for ever.
  std::chrono::milliseconds idle_limit{60000};
  // The pause before accepting again when the process ran out of
  // descriptors or memory; a closing connection soon frees some.
  std::chrono::milliseconds accept_pause{100};
};

// Starts the stub on 127.0.0.1 with an OS-chosen port, served by a detached
// accept thread "kestrova-stub" (and one detached thread per connection)
// for the rest of the process. Returns "http://127.0.0.1:port/v1", or the
// socket or thread error.
[[nodiscard]] std::expected<std::string, std::string> start_llm_stub(StubTimings timings = {});

// Serves one request on connection `fd` and closes it. Returns the I/O error
// text, if any; the connection thread drops it.
std::expected<void, std::string> handle(int fd, std::chrono::milliseconds idle_limit = StubTimings().idle_limit);

}  // namespace kestrova
