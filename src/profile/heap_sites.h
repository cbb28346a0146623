// The allocation sites of a heap snapshot: each call path in massif's tree
// cut at the first frame that is the node's own code, so that what the node
// asked for is named by the node's function, not by the library it called.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile/massif_file.h"

namespace kestrova {

// A frame of massif's tree, split up: "0x4A5B6C: f(int) (/src/a.cc:12)" or
// "0x4A5B6C: ??? (in /usr/lib/libx.so)".
struct HeapFrame {
  uint64_t address = 0;
  std::string function;  // demangled; "???" when unnamed
  std::string file;      // the source's whole path, when known
  uint64_t line = 0;
  std::string object;    // the object file, when massif names it instead
};

// Splits a frame as massif prints it; nothing for the root's or a lump's line.
std::optional<HeapFrame> parse_frame(std::string_view text);

// A frame as the detail document gives it: the function ("0x4A5B6C" when
// unnamed) and "a.cc:12", "in /usr/lib/libx.so" or "".
struct SiteFrame {
  std::string function;
  std::string location;
  auto operator<=>(const SiteFrame&) const = default;
};

struct HeapSite {
  uint64_t bytes = 0;
  std::vector<SiteFrame> frames;  // the site first, then its callers outward
};

// Addresses [start, end) of the node's executable.
struct AddressRange {
  uint64_t start = 0;
  uint64_t end = 0;
};

// Whether `frame` is the node's own code: in its executable, and not a
// standard-library template compiled into it (a source under /usr/, or a
// name in std:: or __gnu_cxx::).
bool own_code(const HeapFrame& frame, const std::vector<AddressRange>& executable);

// The sites of `tree`: every call path from the allocator outward, cut so
// that it starts at its first frame of the node's own code (kept whole
// when it has none); paths alike after the cut are one site. Largest first
// (ties by their frames), at most `most`. Lumps below massif's threshold
// are no site.
std::vector<HeapSite> heap_sites(const HeapTreeNode& tree, const std::vector<AddressRange>& executable,
                                 size_t most);

}  // namespace kestrova
