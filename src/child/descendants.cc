#include "child/descendants.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/decimal.h"
#include "util/proc.h"

namespace kestrova {

namespace {

// Orphans are ours to clear only when we asked for them: a test process
// that runs nodes of its own is no subreaper.
bool g_subreaper = false;

// Adds the pids of a thread's "children" file ("1234 1240 ") to `pids`, up
// to the first word that is not one.
void append_pids(std::string_view list, std::vector<pid_t>& pids) {
  constexpr std::string_view kSpace = " \t\n";
  for (size_t at = list.find_first_not_of(kSpace); at != std::string_view::npos;) {
    const size_t end = std::min(list.find_first_of(kSpace, at), list.size());
    const std::optional<uint64_t> pid = parse_decimal(list.substr(at, end - at));
    if (!pid) return;
    pids.push_back(static_cast<pid_t>(*pid));
    at = list.find_first_not_of(kSpace, end);
  }
}

}  // namespace

void become_subreaper() { g_subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(proc_file(pid, "task"), ec), end; !ec && it != end; it.increment(ec)) {
    append_pids(read_proc_text(it->path() / "children").value_or(""), children);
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
