// The run record: what ran, on what, with which node, and when; written in
// the detail document so that a comparison can say what it compared.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/args.h"
#include "util/proc.h"

namespace kestrova {

struct NodeBinary {
  std::string path;
  uint64_t size_bytes = 0;
  std::string sha256;  // lowercase hex
};

struct HostInfo {
  std::string kernel;     // "Linux 6.1.0-18-amd64"
  std::string cpu_model;  // "unknown" when /proc/cpuinfo names none
  unsigned cores = 0;
  uint64_t memory_mb = 0;
  double load_average[3] = {0, 0, 0};  // 1, 5 and 15 minutes
};

// How the node ran under valgrind, for --instructions.
struct ValgrindRecord {
  std::string version;  // "valgrind-3.19.0"
  std::string tool;     // "callgrind"
  std::vector<std::string> options;
  uint64_t limit_scale = 1;  // applied to the limits that wait on the node and to the enrich stall
  std::string profiles;      // where the phases' profiles were copied; empty until they are
};

// One life of the node under heaptrack, as its whole trace tells.
struct TracedLife {
  uint64_t heap_peak_bytes = 0;
  uint64_t leaked_bytes = 0;  // still allocated as the node exited
  uint64_t allocations = 0;
};

// How the node ran under heaptrack, for --heap.
struct HeaptrackRecord {
  std::string version;  // "heaptrack 1.4.0"
  std::string traces;   // where the traces were copied; empty until they are
  std::vector<TracedLife> lives;  // each life whose trace was read, in order
};

struct RunRecord {
  std::string version;
  std::vector<std::pair<std::string_view, OptionValue>> options;
  std::expected<NodeBinary, std::string> node = std::unexpected("not read");
  HostInfo host;
  std::optional<ValgrindRecord> valgrind;
  std::optional<HeaptrackRecord> heaptrack;
  std::chrono::system_clock::time_point started;
  std::chrono::system_clock::time_point ended;
  // How often the enrich wait counted and the restart probed for serving:
  // the steps its durations were read at.
  std::chrono::milliseconds enrich_poll{0};
  std::chrono::milliseconds serving_probe{0};
};

// The lowercase hex SHA-256 of the bytes in `path`.
[[nodiscard]] std::expected<std::string, std::string> file_sha256(const std::filesystem::path& path);

// The executable's path, size and digest.
[[nodiscard]] std::expected<NodeBinary, std::string> describe_binary(const std::filesystem::path& path);

// The host as it is now: kernel, CPU, memory and load.
HostInfo read_host(const std::filesystem::path& proc = kProcRoot);

// "2026-12-16T11:30:05Z".
std::string utc_text(std::chrono::system_clock::time_point when);

}  // namespace kestrova
