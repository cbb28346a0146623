/*
 * Runs a real LlmStub inside the test process and talks to it over loopback TCP with plain
 * sockets, so that requests can be split, stalled or left unfinished at will. A typical test
 * dials, sends text and reads until the stub closes, then compares the whole reply with the
 * expected bytes. The StubTest cases share one running stub, while the StubLimits cases each start
 * their own, most with a small limit set. Because client and stub share a process, its threads and
 * descriptors can be counted or limited from here.
 */
#include "stub/llm_stub.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/loopback.h"
#include "support/eventually.h"

namespace kestrova {
namespace {

using std::chrono::milliseconds;

int port_of(const std::string& url) {
  // "http://127.0.0.1:PORT/v1"
  size_t colon = url.rfind(':');
  return std::stoi(url.substr(colon + 1, url.rfind('/') - colon - 1));
}

sockaddr_in loopback(const std::string& url) { return loopback_address(static_cast<uint16_t>(port_of(url))); }

// The caller owns the descriptor; read_all closes it. A failed connect is recorded with EXPECT
// because ASSERT cannot be used in a function that returns a value.
int dial_url(const std::string& url) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa = loopback(url);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  return fd;
}

// MSG_NOSIGNAL turns a send to a closed connection into a failed assertion instead of a SIGPIPE
// that ends the process. A failed ASSERT leaves only this function; the calling test goes on.
void send_text(int fd, std::string_view text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}
// Whether anything (data or the close) arrives within `wait`.
bool readable(int fd, milliseconds wait) {
  struct pollfd p = {fd, POLLIN, 0};
  // poll reports a hang-up or an error even when only POLLIN is asked for, so a reset counts as
  // readable too.
  return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}
// Takes over `fd` and closes it, so the caller must not use it again. It blocks until the peer
// closes and has no timeout. A reset ends the loop just as a normal close does, and what had
// arrived by then is returned.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, n);
  ::close(fd);
  return out;
}
std::string response(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

int thread_count() {
  int threads = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++threads;
  return threads;
}

// One stub serves the whole suite, so no test here may stop it or depend on being its first
// client. It is held in an optional so that it can be started before the first test and destroyed
// after the last.
class StubTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto stub = LlmStub::start();
    ASSERT_TRUE(stub) << stub.error();
    stub_.emplace(std::move(*stub));
    url_ = stub_->url();
  }
  static void TearDownTestSuite() { stub_.reset(); }

  int dial() { return dial_url(url_); }

  static std::optional<LlmStub> stub_;
  static std::string url_;
};

std::optional<LlmStub> StubTest::stub_;
std::string StubTest::url_;


TEST(StubTexts, Sizes) {
  // An edit that changes the length of a text fails here, even where the other tests would compare
  // the stub's answer with the same edited text.
  EXPECT_EQ(kModelListJson.size(), 89u);
  EXPECT_EQ(kExtractionJson.size(), 521u);
  EXPECT_EQ(chat_completion_body().size(), 793u);
  // The extraction JSON is a string value inside the reply, hence its escaped quotes.
  EXPECT_NE(chat_completion_body().find(R"("content":"{\"entities\":[{\"name\":\"Entity_A\")"), std::string::npos);
  EXPECT_TRUE(chat_completion_body().ends_with(R"("total_tokens":0}})"));
}

TEST_F(StubTest, BaseUrlIsLoopback) { EXPECT_TRUE(url_.starts_with("http://127.0.0.1:") && url_.ends_with("/v1")); }

TEST_F(StubTest, Routing) {
  struct Case {
    std::string request;
    bool chat;
  };
  // The path is looked for anywhere in the request line, query included, but not in the headers.
  // Neither the method nor an empty request line is refused: without the path, the answer is the
  // model list.
  const Case cases[] = {
      {"GET /v1/models HTTP/1.1\r\nHost: x\r\n\r\n", false},
      {"POST /v1/chat/completions HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", true},
      {"GET /v1/models?next=/chat/completions HTTP/1.1\r\n\r\n", true},
      {"GET /v1/models HTTP/1.1\r\nX-Path: /chat/completions\r\n\r\n", false},
      {"\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    int fd = dial();
    send_text(fd, c.request);
    EXPECT_EQ(read_all(fd), response(c.chat ? std::string_view(chat_completion_body()) : kModelListJson))
        << c.request;
  }
}

TEST_F(StubTest, AnswersOnlyAfterTheDeclaredBody) {
  int fd = dial();
  // Part of the body comes with the head and counts toward the length.
  send_text(fd, "POST /v1/chat/completions HTTP/1.1\r\nCONTENT-LENGTH:  12 \r\n\r\n12345");
  // Only 5 of the 12 declared bytes are there. The next two sends bring the count to 10 and then
  // 12, and only the last may release the answer.
  EXPECT_FALSE(readable(fd, milliseconds(150)));
  send_text(fd, "67890");
  EXPECT_FALSE(readable(fd, milliseconds(100)));
  send_text(fd, "ab");
  EXPECT_EQ(read_all(fd), response(chat_completion_body()));
}

// A length such as "12x" is not read as 12: the request counts as having no body and is answered
// at once.
TEST_F(StubTest, UnreadableOrMissingLengthDrainsNothing) {
  for (std::string head : {"POST /v1/chat/completions HTTP/1.1\r\nContent-Length: 12x\r\n\r\n",
                           "POST /v1/chat/completions HTTP/1.1\r\n\r\n"}) {
    int fd = dial();
    send_text(fd, head);
    // Checked first because read_all would wait without end if the stub were still expecting a
    // body.
    ASSERT_TRUE(readable(fd, milliseconds(2000))) << head;
    EXPECT_EQ(read_all(fd), response(chat_completion_body()));
  }
}

TEST_F(StubTest, HeadInSmallPiecesAndOneResponsePerConnection) {
  int fd = dial();
  std::string request = "GET /v1/models HTTP/1.1\r\nHost: x\r\n\r\nGET /v1/models HTTP/1.1\r\n\r\n";
  for (char c : request.substr(0, 10)) send_text(fd, std::string(1, c));
  // "GET /v1/mo" is all that has been sent, so there is nothing to answer yet.
  EXPECT_FALSE(readable(fd, milliseconds(50)));
  send_text(fd, request.substr(10));
  EXPECT_EQ(read_all(fd), response(kModelListJson));  // and then the close, no second answer
}

TEST_F(StubTest, OversizedHeadGetsNoAnswer) {
  int fd = dial();
  std::string filler(64 * 1024, 'a');
  // The filler has no line end, so the head never finishes, and up to 17 * 64 KiB = 1088 KiB is
  // sent. The poll before each send stops the loop once the stub has closed, when a further send
  // could fail.
  for (int i = 0; i < 17 && !readable(fd, milliseconds(0)); ++i) send_text(fd, filler);
  EXPECT_EQ(read_all(fd), "");
}

TEST_F(StubTest, AnswersExpectContinueBeforeTheBody) {
  int fd = dial();
  send_text(fd, "POST /v1/chat/completions HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 5\r\n\r\n");
  ASSERT_TRUE(readable(fd, milliseconds(2000)));
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  std::string got(interim.size(), '\0');
  // MSG_WAITALL collects exactly the 25 bytes of the interim reply, even if they come in pieces,
  // and leaves the final response for read_all.
  ASSERT_EQ(::recv(fd, got.data(), got.size(), MSG_WAITALL), static_cast<ssize_t>(got.size()));
  EXPECT_EQ(got, interim);
  send_text(fd, "hello");
  EXPECT_EQ(read_all(fd), response(chat_completion_body()));

  // A body that came with the head needs no invitation.
  fd = dial();
  send_text(fd, "POST /v1/chat/completions HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n{}");
  // The comparison is exact, so an interim reply in front of the response would fail it.
  EXPECT_EQ(read_all(fd), response(chat_completion_body()));
}

TEST_F(StubTest, AcceptThreadHasItsName) {
  bool found = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // A thread that ends during the walk leaves an unreadable file and an empty name, which does
    // not match.
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    found |= name == "kestrova-stub";
  }
  EXPECT_TRUE(found);
}

TEST(StubLimits, ARequestMustArriveWithinItsLimit) {
  auto stub = LlmStub::start({.request_limit = milliseconds(300)});
  ASSERT_TRUE(stub) << stub.error();
  // A byte every 50 ms keeps the connection busy but never finishes the head.
  int fd = dial_url(stub->url());
  const auto start = std::chrono::steady_clock::now();
  const std::string head = "GET /v1/models HTTP/1.1\r\nX-Slow: ";
  // The poll sets the pace and also notices the close. The bound of 200 ends the loop after about
  // 10 s if the stub never closes. The text repeats but never contains a blank line, so the head
  // stays unfinished.
  for (size_t i = 0; !readable(fd, milliseconds(50)) && i < 200; ++i) send_text(fd, std::string(1, head[i % head.size()]));
  // The clock here starts after the connect, when the stub's may already be running, so slightly
  // less than 300 ms is accepted.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(250));
  // Closed without an answer: an end of stream, or a reset where a byte of
  // ours reached the stub as it closed (the kernel resets a connection
  // closed with unread bytes, or one that bytes reach after its close).
  char byte;
  const ssize_t got = ::recv(fd, &byte, 1, 0);
  // Saved at once, since building the message below may change errno.
  const int error = errno;
  EXPECT_TRUE(got == 0 || (got < 0 && error == ECONNRESET)) << "got " << got << ": " << std::strerror(error);
  ::close(fd);
}

TEST(StubLimits, AtTheCapTheOldestWaitingConnectionMakesRoom) {
  auto stub = LlmStub::start({.max_connections = 3});
  ASSERT_TRUE(stub) << stub.error();
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) {
    // Dialled one after another, so idle[0] is the oldest.
    idle.push_back(dial_url(stub->url()));
    send_text(idle.back(), "G");  // accepted and waiting for the rest
  }
  // A newcomer closes the oldest waiting connection and is answered.
  int fd = dial_url(stub->url());
  send_text(fd, "GET /v1/models HTTP/1.1\r\n\r\n");
  EXPECT_EQ(read_all(fd), response(kModelListJson));
  ASSERT_TRUE(readable(idle[0], milliseconds(5000)));
  char byte;
  // An end of stream, not a reset: the stub had already read the "G".
  EXPECT_EQ(::recv(idle[0], &byte, 1, 0), 0);
  EXPECT_FALSE(readable(idle[1], milliseconds(50)) || readable(idle[2], milliseconds(0))) << "the others stay";
  for (int fd : idle) ::close(fd);
}

TEST(StubLimits, StoppingClosesConnectionsAndEndsEveryThread) {
  // Counted before the stub starts, so that its accept thread is not part of the baseline.
  const int before = thread_count();
  std::vector<int> clients;
  {
    auto stub = LlmStub::start();
    ASSERT_TRUE(stub) << stub.error();
    for (int i = 0; i < 4; ++i) {
      clients.push_back(dial_url(stub->url()));
      // The head is complete but its 10 body bytes never come, so these connections are still
      // waiting when the stub is destroyed.
      send_text(clients.back(), "POST /v1/chat/completions HTTP/1.1\r\nContent-Length: 10\r\n\r\n");
    }
    // Connections are accepted in the order they arrived, so an answer here shows that the four
    // before it have been accepted.
    int answered = dial_url(stub->url());
    send_text(answered, "GET /v1/models HTTP/1.1\r\n\r\n");
    EXPECT_EQ(read_all(answered), response(kModelListJson));
  }
  // There is no waiting here: the destructor must have ended the threads before it returned.
  EXPECT_EQ(thread_count(), before) << "the accept thread and every connection thread are gone";
  for (int fd : clients) {
    ASSERT_TRUE(readable(fd, milliseconds(0)));
    EXPECT_EQ(read_all(fd), "") << "closed without an answer";
  }
}

TEST(StubLimits, RunningOutOfDescriptorsIsRiddenOut) {
  auto stub = LlmStub::start({.accept_pause = milliseconds(10)});
  ASSERT_TRUE(stub) << stub.error();
  // Sockets first, then a limit that lets the stub accept only two of them.
  std::vector<int> clients;
  // Connecting needs no new descriptor on the client side, so these sockets still work under the
  // lowered limit, and only the stub's accepts run short.
  for (int i = 0; i < 8; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int open_now = 0;
  for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) ++open_now;
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  // Only the soft limit is lowered, so the saved value can be put back without privileges.
  tight.rlim_cur = static_cast<rlim_t>(open_now + 2);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  sockaddr_in sa = loopback(stub->url());
  // The kernel completes these connections in the listen queue, so connect succeeds even for those
  // the stub cannot accept yet.
  for (int fd : clients) EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // Every descriptor taken while connections still wait: the stub's next
  // accept meets EMFILE. The probe holds a descriptor for a moment only, and
  // far more often than the stub wakes, so it rarely steals the last one.
  const bool exhausted = testing::eventually(
      [] {
        const int probe = ::dup(0);
        if (probe >= 0) ::close(probe);
        return probe < 0 && errno == EMFILE;
      },
      milliseconds(1));
  // Clients are closed and the limit restored before the result is checked, so that a failure does
  // not leave the process short of descriptors.
  for (int fd : clients) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(exhausted);

  int fd = dial_url(stub->url());
  send_text(fd, "GET /v1/models HTTP/1.1\r\n\r\n");
  // An answer shows that the accept loop outlived the errors and went on after its pauses.
  EXPECT_EQ(read_all(fd), response(kModelListJson));
}

TEST_F(StubTest, ManyParallelConnections) {
  std::vector<std::thread> clients;
  // Sized before the threads start and never resized, so each thread writes its own element
  // without a lock. The answers are read only after every join.
  std::vector<std::string> answers(64);
  for (size_t i = 0; i < answers.size(); ++i) {
    clients.emplace_back([&, i] {
      int fd = dial();
      send_text(fd, "POST /v1/chat/completions HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
      answers[i] = read_all(fd);
    });
  }
  for (auto& t : clients) t.join();
  for (const auto& a : answers) EXPECT_EQ(a, response(chat_completion_body()));
}

}  // namespace
}  // namespace kestrova
