// The language-model stub: a tiny HTTP/1.1 server on loopback that the node
// uses as its provider. Every chat completion gets one canned extraction
// reply, every other request the model list. No prompt is ever read.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kestrova {

extern const std::string_view kModelListJson;       // 89 bytes
extern const std::string_view kExtractionJson;      // 521 bytes
// The chat-completion body: the template with the escaped extraction reply.
const std::string& chat_completion_body();          // 793 bytes

// Starts the stub on 127.0.0.1 with an OS-chosen port, served by a detached
// accept thread "kestrova-llm-stub" (and one detached thread per connection)
// for the rest of the process. Returns "http://127.0.0.1:port/v1", or the
// socket or thread error.
[[nodiscard]] std::expected<std::string, std::string> start_llm_stub();

// Serves one request on connection `fd` and closes it. Returns the I/O error
// text, if any; the connection thread drops it.
std::expected<void, std::string> handle(int fd);

}  // namespace kestrova
