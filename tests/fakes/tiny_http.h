// A one-answer HTTP server on loopback for provider tests: every request
// gets the same status (200 unless told otherwise) and body.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "util/loopback.h"

namespace kestrova::testing {

// Serves connections one after another on its own thread, from construction until destruction.
class TinyHttp {
 public:
  explicit TinyHttp(std::string body, int status = 200) : body_(std::move(body)), status_(status) {
    auto listener = bind_loopback(16);
    if (!listener) throw std::runtime_error(listener.error());
    listener_ = std::move(*listener);
    // Started last, once listener_ holds the socket that serve reads.
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown makes the blocked accept4 fail, which ends serve's loop; without it the join
  // would wait forever.
  ~TinyHttp() {
    ::shutdown(listener_.fd.get(), SHUT_RDWR);
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(listener_.port) + "/v1"; }
  int requests() const { return requests_; }

 private:
  void serve() {
    for (int c; (c = ::accept4(listener_.fd.get(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      std::string in;
      char buffer[4096];
      // Read the head and the declared body, then answer.
      for (ssize_t n; (n = ::recv(c, buffer, sizeof buffer, 0)) > 0;) {
        in.append(buffer, n);
        size_t head = in.find("\r\n\r\n");
        // The head may arrive in pieces, so keep reading until its blank line.
        if (head == std::string::npos) continue;
        size_t at = in.find("Content-Length: ");
        // 16 is the length of "Content-Length: ". Without that header the body counts as empty.
        size_t length = at == std::string::npos ? 0 : std::stoul(in.substr(at + 16));
        // With the head ending at offset 100 and a length of 20, reading stops at 124 bytes.
        if (in.size() >= head + 4 + length) break;
      }
      // Counted before the answer is sent, so a client that has its answer is already included in
      // requests().
      ++requests_;
      std::string out = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
      ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  std::string body_;
  int status_;
  LoopbackSocket listener_;
  // Atomic because the test's thread reads it while serve writes it.
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace kestrova::testing
