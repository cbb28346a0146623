#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(RefnodeCommandLine, RejectsWhatItDoesNotServe) {
  const std::string node = REFNODE_BIN;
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
  };
  for (const char* args : cases) {
    int status = std::system((node + " " + args + " >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(status)) << args;
    EXPECT_EQ(WEXITSTATUS(status), 2) << args;
  }
}

// --ballast-mb makes a node cost more memory on purpose: it must be resident.
TEST(RefnodeCommandLine, BallastIsResident) {
  const std::string dir = "/tmp/refnode-ballast-" + std::to_string(::getpid());
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(REFNODE_BIN, REFNODE_BIN, "serve", "--data-dir", dir.c_str(), "--listen", "127.0.0.1:0", "--ballast-mb",
            "64", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  long rss_kib = 0;
  for (int i = 0; i < 100 && rss_kib < 64 * 1024; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmRSS:")) rss_kib = std::stol(line.substr(6));
    }
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::filesystem::remove_all(dir);
  EXPECT_GE(rss_kib, 64 * 1024);
}

}  // namespace
