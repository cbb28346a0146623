// Reading massif's output: the heap snapshots a run took, each with the
// tree of call paths that allocated what was in use, and writing a chosen
// few of them back in the same format, for ms_print.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// One node of a snapshot's tree: the bytes allocated through `frame` (as
// massif prints it, "0x4A5B6C: f(int) (/src/a.cc:12)"), and its callers.
// The root's frame is massif's "(heap allocation functions) …" line; a
// lump of sites below massif's threshold has `below_threshold` set.
struct HeapTreeNode {
  uint64_t bytes = 0;
  std::string frame;
  bool below_threshold = false;
  std::vector<HeapTreeNode> callers;
};

struct HeapSnapshot {
  uint64_t time = 0;        // in the file's time unit
  uint64_t heap_bytes = 0;  // asked for by the program (mem_heap_B)
  bool peak = false;        // massif's peak snapshot
  std::optional<HeapTreeNode> tree;
  std::string text;         // the lines after "snapshot=N" and its rule, as read
};

struct MassifFile {
  std::string command;    // the "cmd:" line: the program and its arguments
  std::string time_unit;  // "ms", "i" or "B"
  std::string header;     // the lines before the first snapshot, as read
  std::vector<HeapSnapshot> snapshots;
};

// Parses massif's format. Returns "line N: why" for a line it cannot read.
[[nodiscard]] std::expected<MassifFile, std::string> parse_massif(std::string_view text);

// The same for a file; errors name it.
[[nodiscard]] std::expected<MassifFile, std::string> read_massif(const std::filesystem::path& path);

// `file`'s header and `snapshots` (of it, in order), numbered anew from 0.
std::string massif_text(const MassifFile& file, const std::vector<const HeapSnapshot*>& snapshots);

}  // namespace kestrova
