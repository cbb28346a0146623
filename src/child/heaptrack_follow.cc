// A library loaded into the node (LD_PRELOAD) in place of heaptrack's, so
// that a node given as a script is traced as the program the script runs:
// heaptrack's library, loaded into the script's shell, would trace the shell
// and take itself out of the environment of what the shell runs. In a
// script's interpreter this does nothing, so the program it runs gets it
// too; in any other program it runs the same program again, with heaptrack's
// library loaded instead. The pid stays the node's.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr const char* kPreload = "KESTROVA_HEAPTRACK_PRELOAD";
constexpr const char* kOutput = "KESTROVA_HEAPTRACK_OUTPUT";

// Whether `path` names a file that starts as a script does.
bool is_script(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char start[2] = {};
  const bool script = ::read(fd, start, 2) == 2 && start[0] == '#' && start[1] == '!';
  ::close(fd);
  return script;
}

// The kernel runs a script as its interpreter with the script's path among
// the first arguments ("/bin/sh /path/script", "/usr/bin/env sh /path/script").
bool runs_a_script(int argc, char** argv) {
  for (int i = 1; i < argc && i <= 2; ++i) {
    if (is_script(argv[i])) return true;
  }
  return false;
}

// glibc passes the program's arguments to the constructors of a preloaded library.
[[gnu::constructor]] void follow(int argc, char** argv, char**) {
  const char* preload = ::getenv(kPreload);
  const char* output = ::getenv(kOutput);
  if (preload == nullptr || output == nullptr || runs_a_script(argc, argv)) return;
  // Copied: setenv and unsetenv may free what getenv returned.
  char* preload_copy = ::strdup(preload);
  char* output_copy = ::strdup(output);
  if (preload_copy == nullptr || output_copy == nullptr) return;
  ::unsetenv(kPreload);
  ::unsetenv(kOutput);
  ::setenv("LD_PRELOAD", preload_copy, 1);
  ::setenv("DUMP_HEAPTRACK_OUTPUT", output_copy, 1);
  ::execv("/proc/self/exe", argv);
  // Not run again: the program goes on untraced, and its trace says so by
  // holding nothing.
}

}  // namespace
