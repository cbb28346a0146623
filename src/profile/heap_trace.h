// Reading heaptrack's interpreted trace of one life of the node (every
// allocation and free in order, with the trace's clock and each
// allocation's size and call path), and the heap's figures over windows of
// that clock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "profile/heap_sites.h"

namespace kestrova {

struct HeapTrace {
  struct Frame {
    uint32_t function = 0;  // into strings; 0: unnamed
    uint32_t file = 0;      // 0: unknown
    uint64_t line = 0;
  };
  struct Ip {
    uint64_t address = 0;
    uint32_t module = 0;        // into strings
    std::vector<Frame> frames;  // the function, then those it is inlined into
  };
  struct Node {
    uint32_t ip = 0;      // into ips
    uint32_t parent = 0;  // into nodes; 0: the root
  };
  struct Kind {
    uint64_t size = 0;
    uint32_t node = 0;  // the call path, into nodes
  };
  // The clock read `ms` (since the traced program started) before events[event].
  struct Tick {
    uint64_t ms = 0;
    size_t event = 0;
  };
  static constexpr uint32_t kFree = 1u << 31;

  std::string command;               // the program and its arguments
  std::vector<std::string> strings;  // [0] is ""
  std::vector<Ip> ips;               // [0] is unused
  std::vector<Node> nodes;           // [0] is the root
  std::vector<Kind> kinds;           // allocations alike in size and call path
  std::vector<uint32_t> events;      // in order: an allocation of a kind, or its free (| kFree)
  std::vector<Tick> ticks;
};

// Parses the interpreted trace. Returns "line N: why" for a line it cannot read.
[[nodiscard]] std::expected<HeapTrace, std::string> parse_heap_trace(std::string_view text);

// The same for a file; errors name it.
[[nodiscard]] std::expected<HeapTrace, std::string> read_heap_trace(const std::filesystem::path& path);

// A stretch of the trace's clock: the events at `from_ms` or later and
// before `to_ms`, each placed between the clock's readings around it as if
// the events between two readings were evenly spread.
struct TraceWindow {
  uint64_t from_ms = 0;
  uint64_t to_ms = UINT64_MAX;
};

struct WindowHeap {
  uint64_t peak_bytes = 0;  // the most heap in use at any moment of the window, its start included
  uint64_t allocations = 0;
  uint64_t allocated_bytes = 0;
  uint64_t temporary = 0;  // allocations freed at once, with no other allocation or free between
  std::vector<HeapSite> sites_at_peak;         // by bytes at the peak, most first
  std::vector<HeapSite> sites_by_allocations;  // by allocations in the window, most first
};

struct TraceHeap {
  uint64_t peak_bytes = 0;    // the whole trace's
  uint64_t leaked_bytes = 0;  // still in use at its end
  uint64_t allocations = 0;
  std::vector<WindowHeap> windows;  // one for each window asked for
};

// The trace's figures, whole and over each of `windows`, with at most
// `most_at_peak` and `most_by_allocations` sites in the lists. A frame lies in the traced program's
// executable when its object is the program its command names, or (when no
// object is) has that program's file name.
TraceHeap trace_heap(const HeapTrace& trace, const std::vector<TraceWindow>& windows, size_t most_at_peak,
                     size_t most_by_allocations);

}  // namespace kestrova
