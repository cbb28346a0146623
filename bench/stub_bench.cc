// The language-model stub on its own, for load tools and a load of its own.
//
//   stub_bench serve            prints the stub's URL, serves until SIGTERM
//   stub_bench body             prints the body of a chat-completion answer
//   stub_bench load N CLIENTS   sends N requests over CLIENTS parallel
//                               connections in turn; prints errors and the
//                               thread count before and after
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "stub/llm_stub.h"
#include "util/loopback.h"

namespace {

int thread_count() {
  int n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// One request on a fresh connection; true when the whole answer came back.
bool request_once(const sockaddr_in& address) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  static constexpr std::string_view kRequest =
      "POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}";
  ok = ok && ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kRequest.size());
  std::string answer;
  char buffer[4096];
  for (ssize_t n; ok && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return ok && answer.starts_with("HTTP/1.1 200 OK\r\n") && answer.ends_with(kestrova::chat_completion_body());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "body") {
    std::fwrite(kestrova::chat_completion_body().data(), 1, kestrova::chat_completion_body().size(), stdout);
    return 0;
  }
  if (mode != "serve" && !(mode == "load" && argc == 4)) {
    std::fprintf(stderr, "usage: stub_bench serve | stub_bench body | stub_bench load N CLIENTS\n");
    return 2;
  }
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
  const int threads_before = thread_count();
  auto stub = kestrova::LlmStub::start();
  if (!stub) {
    std::fprintf(stderr, "stub: %s\n", stub.error().c_str());
    return 1;
  }
  if (mode == "serve") {
    std::printf("%s\n", stub->url().c_str());
    std::fflush(stdout);
    int signal = 0;
    ::sigwait(&term, &signal);
    return 0;
  }

  const long total = std::atol(argv[2]);
  const int clients = std::atoi(argv[3]);
  const std::string& url = stub->url();
  const sockaddr_in address = kestrova::loopback_address(static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))));
  const int threads_serving = thread_count();  // the accept thread has joined
  std::atomic<long> next{0}, errors{0};
  std::vector<std::thread> workers;
  for (int c = 0; c < clients; ++c) {
    workers.emplace_back([&] {
      while (next.fetch_add(1) < total) {
        if (!request_once(address)) ++errors;
      }
    });
  }
  for (auto& w : workers) w.join();
  // Connection threads end right after their answer; give the last ones a moment.
  int threads_after = thread_count();
  for (int i = 0; i < 100 && threads_after > threads_serving; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    threads_after = thread_count();
  }
  std::printf("requests %ld errors %ld threads_before %d threads_serving %d threads_after %d\n", total, errors.load(),
              threads_before, threads_serving, threads_after);
  return errors.load() == 0 && threads_after == threads_serving ? 0 : 1;
}
