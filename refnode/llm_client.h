// Calls an OpenAI-style chat-completions endpoint over HTTP.
#pragma once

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
};

// POSTs {base_url}/chat/completions with `text` as the user message and
// returns choices[0].message.content, retrying transport failures and 5xx.
[[nodiscard]] std::expected<std::string, std::string> chat_completion(const ChatTarget& target, const std::string& text,
                                                                      const ChatLimits& limits = {});

}  // namespace refnode
