#include <sys/wait.h>

#include <cstdlib>
#include <string>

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
  };
  for (const char* args : cases) {
    int status = std::system((node + " " + args + " >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(status)) << args;
    EXPECT_EQ(WEXITSTATUS(status), 2) << args;
  }
}

}  // namespace
