// Headless Chromium driven over the DevTools protocol on a pipe (fds 3 and
// 4 of the browser), so a test can load a page, watch its console and
// network, read values and take a screenshot with nothing but Debian's
// chromium package.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrova::testing {

class DevToolsBrowser {
 public:
  // Starts /usr/bin/chromium headless, in a process group of its own, with a
  // fresh profile under `profile`. The destructor ends the whole group and
  // waits until it has.
  explicit DevToolsBrowser(const std::filesystem::path& profile);
  ~DevToolsBrowser();
  DevToolsBrowser(const DevToolsBrowser&) = delete;
  DevToolsBrowser& operator=(const DevToolsBrowser&) = delete;

  bool started() const { return pid_ > 0; }
  // Why it did not start ("cannot start /usr/bin/chromium: No such file or directory").
  const std::string& error() const { return error_; }

  // Sends a command (to the page session once `open_page` has run) and
  // waits for its result; nothing on error or after `limit`.
  std::optional<nlohmann::json> call(const std::string& method, nlohmann::json params = nlohmann::json::object(),
                                     std::chrono::seconds limit = std::chrono::seconds(30));

  // Opens a tab, enables the console, log, network and page domains, loads
  // `url` and waits for its load event. False on any failure.
  bool open_page(const std::string& url);

  // Every event received so far.
  const std::vector<nlohmann::json>& events() const { return events_; }

 private:
  std::optional<nlohmann::json> next_message(std::chrono::steady_clock::time_point deadline);
  bool send(const nlohmann::json& message);

  pid_t pid_ = -1;
  std::string error_;
  int to_browser_ = -1;
  int from_browser_ = -1;
  std::string buffer_;
  std::string session_;
  int next_id_ = 1;
  std::vector<nlohmann::json> events_;
};

// Decodes standard base64 (as CDP sends screenshots).
std::string decode_base64(const std::string& text);

}  // namespace kestrova::testing
