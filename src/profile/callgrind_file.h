// Reading callgrind's profile files: the instructions one dump counted, in
// all, by function (self and inclusive cost) and by call (caller to callee).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

struct FunctionCost {
  std::string name;  // as the file names it, less a recursion mark ("'2")
  uint64_t instructions = 0;  // self cost
  // Self cost and the cost of its calls to other functions, at most the
  // profile's whole count (calls around a cycle of functions count each
  // time round).
  uint64_t inclusive = 0;
};

// The calls from one function to another, summed over every call site,
// part and thread: what they cost the caller, the callee's work included.
struct CallCost {
  std::string caller, callee;
  uint64_t instructions = 0;
  friend bool operator==(const CallCost&, const CallCost&) = default;
};

struct Profile {
  // Every thread's and every part's instructions ("Ir").
  uint64_t instructions = 0;
  // Self cost by function name, largest first, ties by name. Functions of
  // the same name (a static function in two objects) count as one.
  std::vector<FunctionCost> functions;
  // Every call between two functions (as matched by name), sorted by caller
  // then callee. A function's calls to itself (recursion, a level "'2"
  // calling the level above) are left out: they are within its own cost.
  std::vector<CallCost> calls;
};

// Parses a profile in callgrind's format: name compression, subposition
// compression, call lines (whose inclusive cost is not self cost) and any
// number of parts, whose call lines ("calls=" and the cost line after it)
// make the call graph. Returns "line N: why" for a line it cannot read, a file
// without an "Ir" event, or totals that disagree with the cost lines.
[[nodiscard]] std::expected<Profile, std::string> parse_callgrind(std::string_view text);

// The same for a file; errors name it.
[[nodiscard]] std::expected<Profile, std::string> read_callgrind(const std::filesystem::path& path);

// The sum of `profiles`, functions and calls matched by name.
Profile merged(const std::vector<Profile>& profiles);

// The first `n` functions of `profile`: the largest self costs.
std::vector<FunctionCost> largest(const Profile& profile, size_t n);

}  // namespace kestrova
