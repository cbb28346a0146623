// How close --heap's phase peak comes to a known one: a program under massif
// (with kestrova's options) holds a steady heap, frees a larger block held
// earlier (so massif's own peak snapshot lies before the phase), then holds
// SPIKE_MB more for HOLD_MS inside the phase; the phase's peak is found as
// kestrova finds it, from the snapshots at the phase's ends and massif's in between.
//
//   heap_accuracy SPIKE_MB HOLD_MS WARM_S
// prints "hold_ms known_bytes figure_bytes snapshots_in_phase" once the
// program has run WARM_S seconds before the phase (longer runs space
// massif's snapshots further apart).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child/massif.h"
#include "run/heap_profile.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
constexpr size_t kMiB = 1 << 20;

char* hold(size_t bytes) {
  char* block = static_cast<char*>(std::malloc(bytes));
  std::memset(block, 1, bytes);
  return block;
}

// Where each small block goes, so the compiler cannot leave out its malloc and free.
char* volatile sink = nullptr;

// Small allocations every millisecond, so massif keeps taking snapshots.
void churn_for(milliseconds length) {
  const auto end = Clock::now() + length;
  while (Clock::now() < end) {
    sink = hold(512);
    std::free(sink);
    std::this_thread::sleep_for(milliseconds(1));
  }
}

int child(size_t spike_mb, milliseconds hold_ms, std::chrono::seconds warm) {
  std::vector<char*> base;
  for (int i = 0; i < 64; ++i) base.push_back(hold(64 << 10));  // 4 MiB held throughout
  sink = hold(64 * kMiB);  // the run's own peak, before the phase
  std::free(sink);
  churn_for(warm);
  std::puts("phase");
  std::fflush(stdout);
  churn_for(milliseconds(300));
  // Not written to: under valgrind writing 16 MiB takes longer than the
  // shortest holds, and massif counts what was asked for either way.
  char* volatile spike = static_cast<char*>(std::malloc(spike_mb * kMiB));
  churn_for(hold_ms);
  std::free(spike);
  churn_for(milliseconds(300));
  std::puts("done");
  std::fflush(stdout);
  churn_for(milliseconds(60000));
  for (char* block : base) std::free(block);
  return 0;
}

std::string line_from(FILE* in) {
  char buffer[64] = {};
  return std::fgets(buffer, sizeof buffer, in) != nullptr ? buffer : "";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrova;
  if (argc == 5 && std::string(argv[1]) == "child") {
    return child(std::stoul(argv[2]), milliseconds(std::stol(argv[3])), std::chrono::seconds(std::stol(argv[4])));
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: heap_accuracy SPIKE_MB HOLD_MS WARM_S\n");
    return 2;
  }
  auto valgrind = find_valgrind(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
  if (!valgrind) {
    std::fprintf(stderr, "heap_accuracy: %s\n", valgrind.error().c_str());
    return 1;
  }
  char dir[] = "/tmp/heap-accuracy-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 1;
  valgrind->dir = dir;
  std::vector<std::string> words = valgrind_wrapper(*valgrind, massif_options(*valgrind));
  words.insert(words.end(), {std::filesystem::read_symlink("/proc/self/exe").string(), "child", argv[1], argv[2], argv[3]});
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return 1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  FILE* from_child = ::fdopen(out[0], "r");
  int status = 1;
  if (line_from(from_child) == "phase\n") {
    auto start = write_snapshots(*valgrind, pid, "detailed_snapshot", std::string(dir) + "/start");
    auto first = start ? read_massif(std::string(dir) + "/start") : std::unexpected(start.error());
    if (first && line_from(from_child) == "done\n") {
      auto end = write_snapshots(*valgrind, pid, "detailed_snapshot", std::string(dir) + "/end");
      auto all = write_snapshots(*valgrind, pid, "all_snapshots", std::string(dir) + "/all");
      auto last = read_massif(std::string(dir) + "/end");
      auto every = read_massif(std::string(dir) + "/all");
      if (end && all && last && every) {
        const HeapSnapshot& a = first->snapshots.front();
        const HeapSnapshot& b = last->snapshots.front();
        const HeapSnapshot* peak = phase_peak(every->snapshots, a.time, b.time, {&a, &b});
        size_t inside = 0;
        for (const HeapSnapshot& s : every->snapshots) inside += s.time >= a.time && s.time <= b.time;
        std::printf("%s %llu %llu %zu\n", argv[2],
                    static_cast<unsigned long long>(a.heap_bytes + std::stoul(argv[1]) * kMiB),
                    static_cast<unsigned long long>(peak->heap_bytes), inside);
        status = 0;
      }
    }
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir);
  return status;
}
