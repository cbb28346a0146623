// How close the ps sampler's per-phase peak comes to a process's true
// high-water mark (VmHWM, reset per window through /proc/PID/clear_refs).
//
//   sampler_accuracy steps|spike WINDOWS
// prints "peak_mb hwm_mb" per window, for a child whose memory rises in
// 16 MiB steps (and falls back at the start of each window) or stays at
// 16 MiB with a 64 MiB spike of 100 ms every second.
#include <sys/mman.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "child/rss_sampler.h"

namespace {

using std::chrono::milliseconds;
constexpr size_t kMiB = 1 << 20;

void* touch(size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) ::_exit(1);
  std::memset(p, 1, bytes);
  return p;
}

[[noreturn]] void run_pattern(std::string_view pattern, milliseconds window) {
  touch(16 * kMiB);
  for (;;) {
    if (pattern == "steps") {
      // Five 16 MiB steps a window, all given back before the next window.
      void* steps[5];
      for (void*& step : steps) {
        std::this_thread::sleep_for(window / 6);
        step = touch(16 * kMiB);
      }
      std::this_thread::sleep_for(window / 6);
      for (void* step : steps) ::munmap(step, 16 * kMiB);
    } else {
      std::this_thread::sleep_for(milliseconds(900));
      void* spike = touch(64 * kMiB);
      std::this_thread::sleep_for(milliseconds(100));
      ::munmap(spike, 64 * kMiB);
    }
  }
}

double vm_hwm_mb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view pattern = argc == 3 ? argv[1] : "";
  if (pattern != "steps" && pattern != "spike") {
    std::fprintf(stderr, "usage: sampler_accuracy steps|spike WINDOWS\n");
    return 2;
  }
  const int windows = std::atoi(argv[2]);
  const milliseconds window(3000);
  pid_t child = ::fork();
  if (child == 0) run_pattern(pattern, window);
  auto sampler = kestrova::RssSampler::spawn();  // the real 500 ms interval
  if (!sampler) return 1;
  sampler->set_pid(child);
  std::this_thread::sleep_for(milliseconds(600));
  for (int w = 0; w < windows; ++w) {
    // A phase starts: the kernel's high-water mark resets, then the sampler's
    // window opens with a reading.
    std::ofstream(std::string("/proc/") + std::to_string(child) + "/clear_refs") << "5";
    sampler->open_window();
    std::this_thread::sleep_for(window);
    std::printf("%.1f %.1f\n", static_cast<double>(sampler->peak_kib()) / 1024, vm_hwm_mb(child));
    std::fflush(stdout);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return 0;
}
