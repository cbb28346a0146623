#include "child/descendants.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <string>

namespace kestrova {

namespace {

// Orphans are ours to clear only when we asked for them: a test process
// that runs nodes of its own is no subreaper.
bool g_subreaper = false;

}  // namespace

void become_subreaper() { g_subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (std::filesystem::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream list(it->path() / "children");
    for (pid_t child; list >> child;) children.push_back(child);
  }
  return children;
}

void kill_adopted_orphans() {
  if (!g_subreaper) return;
  const pid_t own_group = ::getpgrp();
  for (pid_t child : children_of(::getpid())) {
    const pid_t group = ::getpgid(child);
    if (group < 0 || group == own_group) continue;
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace kestrova
