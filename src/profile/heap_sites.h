// The allocation sites of a heap profile: each allocation's call path cut at
// the first frame that is the node's own code, so that what the node asked
// for is named by the node's function, not by the library it called.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

// A frame of an allocation's call path.
struct HeapFrame {
  uint64_t address = 0;
  std::string function;  // demangled; empty when unnamed
  std::string file;      // the source's whole path, when known
  uint64_t line = 0;
  std::string object;    // the executable or library the address lies in
  bool in_executable = false;  // the object is the node's executable
};

// A frame as the detail document gives it: the function ("0x4A5B6C" when
// unnamed) and "a.cc:12", "in /usr/lib/libx.so" or "".
struct SiteFrame {
  std::string function;
  std::string location;
  auto operator<=>(const SiteFrame&) const = default;
};

// A site's figures in a phase: the bytes it held at the phase's heap peak
// and the allocations it made in the phase.
struct HeapSite {
  uint64_t bytes = 0;
  uint64_t allocations = 0;
  std::vector<SiteFrame> frames;  // the site first, then its callers outward
};

// Whether `frame` is the node's own code: in its executable, and not a
// standard-library template compiled into it (a source under /usr/, or a
// name in std:: or __gnu_cxx::).
bool own_code(const HeapFrame& frame);

// The site of an allocation whose call path is `path` (from the allocator
// outward): cut so that it starts at its first frame of the node's own code
// with a source line, or failing that (a node built without line tables)
// its first frame of the node's own code; a path with none starts at its
// first named frame (whole when none is named).
std::vector<SiteFrame> site_of(const std::vector<HeapFrame>& path);

}  // namespace kestrova
