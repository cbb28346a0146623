// Reading callgrind's profile files: the instructions one dump counted, in
// all and by function (self cost).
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
  uint64_t instructions = 0;
};

struct Profile {
  // Every thread's and every part's instructions ("Ir").
  uint64_t instructions = 0;
  // Self cost by function name, largest first, ties by name. Functions of
  // the same name (a static function in two objects) count as one.
  std::vector<FunctionCost> functions;
};

// Parses a profile in callgrind's format: name compression, subposition
// compression, call lines (whose inclusive cost is not self cost) and any
// number of parts. Returns "line N: why" for a line it cannot read, a file
// without an "Ir" event, or totals that disagree with the cost lines.
[[nodiscard]] std::expected<Profile, std::string> parse_callgrind(std::string_view text);

// The same for a file; errors name it.
[[nodiscard]] std::expected<Profile, std::string> read_callgrind(const std::filesystem::path& path);

// The sum of `profiles`, functions matched by name.
Profile merged(const std::vector<Profile>& profiles);

// The first `n` functions of `profile`: the largest self costs.
std::vector<FunctionCost> largest(const Profile& profile, size_t n);

}  // namespace kestrova
