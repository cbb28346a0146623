// Calls an OpenAI-style chat-completions endpoint over HTTP.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <string>

namespace refnode {

struct ChatTarget {
  std::string base_url;  // e.g. "http://127.0.0.1:8080/v1"
  std::string model;
};

struct ChatLimits {
  std::chrono::milliseconds connect{2000};
  std::chrono::milliseconds total{30000};
  int attempts = 3;
  std::chrono::milliseconds pause{200};
  size_t max_reply_bytes = 4 << 20;  // a chat reply is a few KiB; more is refused
  // When set and true, a request under way is abandoned (at shutdown).
  const std::atomic<bool>* cancel = nullptr;
};

struct ChatError {
  std::string text;
  // True when asking again cannot help: a 4xx answer, a reply that is too
  // large, not JSON or without choices. False for transport failures and
  // 5xx answers, which a later attempt may get past.
  bool permanent = false;
};

// POSTs {base_url}/chat/completions with `text` as the user message and
// returns choices[0].message.content, retrying transport failures and 5xx.
[[nodiscard]] std::expected<std::string, ChatError> chat_completion(const ChatTarget& target, const std::string& text,
                                                                    const ChatLimits& limits = {});

}  // namespace refnode
