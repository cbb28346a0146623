/*
 * Sends one text to a chat-completions endpoint and returns the answer's message content or an
 * error. chat_completion builds the JSON request and loops over the attempts; post runs one
 * libcurl transfer, with collect gathering the body under a size cap and progress watching the
 * cancel flag. Transport errors and 5xx answers go round the loop again, while other failures end
 * it at once. Each attempt uses a fresh curl handle, so only the last error text carries over.
 */
#include "llm_client.h"

#include <curl/curl.h>

#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

namespace refnode {
namespace {

struct CurlCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistCleanup {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Reply {
  long status = 0;
  std::string body;
  bool too_large = false;
};

struct Transfer {
  Reply* reply;
  const ChatLimits* limits;
};

// A body of exactly max_reply_bytes is accepted, one byte more is not. Returning fewer bytes than
// were handed over makes libcurl fail the transfer, so an endless reply cannot fill the memory.
size_t collect(char* data, size_t size, size_t count, void* out) {
  auto* transfer = static_cast<Transfer*>(out);
  if (transfer->reply->body.size() + size * count > transfer->limits->max_reply_bytes) {
    transfer->reply->too_large = true;
    return 0;  // ends the transfer
  }
  transfer->reply->body.append(data, size * count);
  return size * count;
}

int progress(void* limits, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const ChatLimits*>(limits)->cancel;
  return cancel != nullptr && cancel->load() ? 1 : 0;  // non-zero aborts
}

std::expected<Reply, std::string> post(const std::string& url, const std::string& body, const ChatLimits& limits) {
  std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
  if (!curl) return std::unexpected("curl_easy_init failed");
  std::unique_ptr<curl_slist, SlistCleanup> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  Reply reply;
  Transfer transfer{&reply, &limits};
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
  // libcurl does not copy POSTFIELDS, so body must live until the transfer ends; the explicit size
  // spares it a strlen.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &limits);
  // The progress callback is off by default; without this line cancel would go unseen during a
  // transfer.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  // Plain HTTP or HTTPS only: a provider URL must not reach other schemes.
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  CURLcode rc = curl_easy_perform(curl.get());
  // Checked before rc, because the cut-off transfer also reports an error and would otherwise be
  // retried as a transport failure.
  if (reply.too_large) return reply;
  if (rc != CURLE_OK) return std::unexpected(std::string(*error ? error : curl_easy_strerror(rc)));
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

}  // namespace

// With the default limits the worst case is about 90.4 s: three transfers of 30 s and two pauses
// of 200 ms.
std::expected<std::string, ChatError> chat_completion(const ChatTarget& target, const std::string& text,
                                                      const ChatLimits& limits) {
  nlohmann::json request = {
      {"model", target.model},
      {"messages",
       {{{"role", "system"},
         {"content", "Extract the entities and relations of the user's text as a JSON object with "
                     "\"entities\" (name, entity_type, summary) and \"edges\" (name, fact, source_entity, "
                     "target_entity)."}},
        {{"role", "user"}, {"content", text}}}},
      {"response_format", {{"type", "json_object"}}},
  };
  // Bytes that are not valid UTF-8 become U+FFFD; the default handler would throw.
  const std::string body = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string url = target.base_url + "/chat/completions";
  auto permanent = [](std::string text) { return std::unexpected(ChatError{std::move(text), true}); };
  std::string last_error;
  for (int attempt = 1; attempt <= limits.attempts; ++attempt) {
    // A transfer aborted by progress comes back as an error and, if attempts remain, reaches this
    // check, which ends the loop before another pause.
    if (limits.cancel != nullptr && limits.cancel->load()) return std::unexpected(ChatError{"cancelled"});
    if (attempt > 1) std::this_thread::sleep_for(limits.pause);
    auto reply = post(url, body, limits);
    if (!reply) {
      last_error = reply.error();
      continue;
    }
    if (reply->too_large) return permanent("reply larger than " + std::to_string(limits.max_reply_bytes) + " bytes");
    if (reply->status >= 500) {
      last_error = "HTTP " + std::to_string(reply->status);
      continue;
    }
    // A 404 ends here, and so does a 204: just 200 is taken as an answer.
    if (reply->status != 200) return permanent("HTTP " + std::to_string(reply->status));
    auto json = nlohmann::json::parse(reply->body, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return permanent("reply is not JSON");
    // contains is false on anything but an object, so a reply such as [] or 5 also ends here.
    if (!json.contains("choices") || !json["choices"].is_array() || json["choices"].empty()) {
      return permanent("reply has no choices");
    }
    const auto& choice = json["choices"][0];
    if (!choice.contains("message") || !choice["message"].contains("content") ||
        !choice["message"]["content"].is_string()) {
      return permanent("reply has no message content");
    }
    return choice["message"]["content"].get<std::string>();
  }
  return std::unexpected(ChatError{"gave up after " + std::to_string(limits.attempts) + " attempts: " + last_error});
}

}  // namespace refnode
