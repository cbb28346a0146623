/*
 * Runs the node's real binary and checks what a caller sees from outside: exit status, printed
 * text, resident memory and the port it listens on. Commands that should end by themselves go
 * through a shell and are judged by their exit status and output. A serving node is forked and
 * polled through /proc or its log, then stopped with SIGTERM and reaped before the results are
 * checked, so a failed check leaves no process behind.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/test_dir.h"
#include "util/loopback.h"

namespace {

TEST(RefnodeCommandLine, RejectsWhatItDoesNotServe) {
  const std::string node = REFNODE_BIN;
  // Some entries test options against each other and not alone: a stall as long as its period (100
  // and 100) and a stall length without a period are both refused.
  const char* cases[] = {
      "",
      "run --data-dir /tmp/x --listen 127.0.0.1:1",
      "serve --listen 127.0.0.1:1",
      "serve --data-dir /tmp/x --listen 127.0.0.1:1 --bogus 1",
      "serve --data-dir /tmp/x --listen 127.0.0.1:1 --node-id 2",
      "serve --data-dir /tmp/x --listen 127.0.0.1:1 --peers 2=http://127.0.0.1:1",
      "serve --data-dir /tmp/x --listen 127.0.0.1:1 --workers 0",
      "serve --data-dir /tmp/x --listen",
      "serve --data-dir /tmp/x --listen 127.0.0.1:1 --ingest-delay-ms fast",
      "serve --data-dir /tmp/x --listen 127.0.0.1:1 --ballast-mb 99999999",
      "serve --data-dir /tmp/x --listen 127.0.0.1:1 --ingest-spin-us 10000001",
      "serve --data-dir /tmp/x --listen 127.0.0.1:1 --search-delay-us -1",
      "serve --data-dir /tmp/x --listen 127.0.0.1:1 --spike-mb 65537",
      "serve --data-dir /tmp/x --listen 127.0.0.1:1 --stall-every-ms 3600001",
      "serve --data-dir /tmp/x --listen 127.0.0.1:1 --stall-every-ms 100 --stall-ms 100",
      "serve --data-dir /tmp/x --listen 127.0.0.1:1 --stall-ms 5",
      "serve --data-dir /tmp/x --listen 127.0.0.1:1 --ingest-work 1000001",
      "serve --data-dir /tmp/x --listen 127.0.0.1:1 --search-work 1000001",
      "serve --data-dir /tmp/x --listen 127.0.0.1:1 --retain-kb 65537",
      "serve --data-dir /tmp/x --listen 127.0.0.1:1 --churn 1000001",
  };
  for (const char* args : cases) {
    int status = std::system((node + " " + args + " >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(status)) << args;
    // A crash would show as a signal or as a shell status above 128, so 2 means that the node
    // itself refused the arguments.
    EXPECT_EQ(WEXITSTATUS(status), 2) << args;
  }
}

TEST(RefnodeCommandLine, HelpAndVersionDoNothingElse) {
  const std::string node = REFNODE_BIN;
  for (const char* flag : {"--help", "-h"}) {
    std::FILE* out = ::popen((node + " " + flag).c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[4096];
    // Read to the end before pclose, as a node still writing to a closed pipe would die of SIGPIPE
    // and spoil the status.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
    EXPECT_EQ(::pclose(out), 0) << flag;
    EXPECT_TRUE(text.starts_with("usage: kestrova-refnode serve --data-dir DIR --listen HOST:PORT")) << text;
    for (const char* option : {"--workers", "--meta-delay-ms", "--leader-delay-ms", "--ingest-delay-ms", "--ballast-mb",
                               "--ingest-spin-us", "--search-delay-us", "--spike-mb", "--stall-every-ms", "--stall-ms",
                               "--ingest-work", "--search-work", "--retain-kb", "--churn", "--forget-data",
                               "VANTOREL_MEMORY_BUDGET_BYTES", "--version"}) {
      EXPECT_NE(text.find(option), std::string::npos) << option;
    }
  }
  std::FILE* out = ::popen((node + " --version").c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  EXPECT_EQ(::pclose(out), 0);
  EXPECT_TRUE(std::string(line).starts_with("kestrova-refnode ")) << line;
}

// --ballast-mb makes a node cost more memory on purpose: it must be resident.
TEST(RefnodeCommandLine, BallastIsResident) {
  const kestrova::testing::TestDir temp;
  const std::string dir = (temp / "data").string();
  pid_t pid = ::fork();
  // The child leaves by exec or _exit only, so it never runs destructors or exit handlers that
  // belong to the parent's test.
  if (pid == 0) {
    ::execl(REFNODE_BIN, REFNODE_BIN, "serve", "--data-dir", dir.c_str(), "--listen", "127.0.0.1:0", "--ballast-mb",
            "64", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  long rss_kib = 0;
  // The result is not used: the last reading is checked after the node is gone, so a timeout still
  // reaches the kill.
  kestrova::testing::eventually([&] {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      // VmRSS is given in kB, so 64 MiB is 64 * 1024 = 65536. stol skips the blanks before the
      // number and stops at the unit.
      if (line.starts_with("VmRSS:")) rss_kib = std::stol(line.substr(6));
    }
    return rss_kib >= 64 * 1024;
  });
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_GE(rss_kib, 64 * 1024);
}

// Asked for port 0, the node names the port the system gave it, so a
// caller starts it without guessing a free port.
TEST(RefnodeCommandLine, LogsThePortItBound) {
  const kestrova::testing::TestDir temp;
  const std::string dir = (temp / "data").string(), log = (temp / "node.log").string();
  pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(126);
    ::execl(REFNODE_BIN, REFNODE_BIN, "serve", "--data-dir", dir.c_str(), "--listen", "127.0.0.1:0",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  std::string text;
  const bool served = kestrova::testing::eventually([&] {
    // Reopened and read whole on each try, since the node is still writing.
    std::ifstream in(log);
    text.assign(std::istreambuf_iterator<char>(in), {});
    return text.find("serving on") != std::string::npos;
  });
  const size_t at = text.find("serving on 127.0.0.1:");
  const int port = at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 21);
  // Asked before the SIGTERM, while the node should still hold the port. The `port > 0` test keeps
  // a missing port from being looked up.
  const bool bound = port > 0 && !kestrova::loopback_port_free(static_cast<uint16_t>(port));
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(served) << text;
  EXPECT_GT(port, 0) << text;
  EXPECT_TRUE(bound) << "nothing listens on the logged port " << port << ":\n" << text;
}

}  // namespace
