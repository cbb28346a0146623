// The children of a process as /proc lists them, thread by thread.
#include "child/descendants.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

using ::testing::IsSupersetOf;

// A child that waits to be killed, killed and reaped at the latest when it
// goes out of scope.
class IdleChild {
 public:
  IdleChild() : pid_(::fork()) {
    if (pid_ == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~IdleChild() { end(); }
  IdleChild(const IdleChild&) = delete;
  IdleChild& operator=(const IdleChild&) = delete;

  pid_t pid() const { return pid_; }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

TEST(ChildrenOf, ListsTheChildrenOfEveryThread) {
  IdleChild from_main;
  ASSERT_GT(from_main.pid(), 0);
  // A child forked by another thread is listed under that thread's task,
  // while the thread lives.
  std::optional<IdleChild> from_thread;
  std::promise<void> forked, looked;
  std::thread thread([&] {
    from_thread.emplace();
    forked.set_value();
    looked.get_future().wait();
  });
  forked.get_future().wait();
  const std::vector<pid_t> children = children_of(::getpid());
  looked.set_value();
  thread.join();
  ASSERT_GT(from_thread->pid(), 0);
  EXPECT_THAT(children, IsSupersetOf({from_main.pid(), from_thread->pid()}));
  const pid_t ended = from_main.pid();
  from_main.end();
  const std::vector<pid_t> after = children_of(::getpid());
  EXPECT_EQ(std::count(after.begin(), after.end(), ended), 0) << "a reaped child is gone";
  EXPECT_TRUE(children_of(0).empty()) << "no process 0 to list";
}

}  // namespace
}  // namespace kestrova
