// Whether an executable carries the names that valgrind's tools show for
// its functions: its own symbol table, or debugging information installed
// apart under its build ID.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kestrova {

// True when the 64-bit ELF file at `path` has a symbol table (.symtab), or
// `debug_root`/.build-id/xx/yyyy.debug exists for its build ID. An error for
// a file that is not such an ELF file (a script, say) or cannot be read.
[[nodiscard]] std::expected<bool, std::string> has_symbols(
    const std::filesystem::path& path, const std::filesystem::path& debug_root = "/usr/lib/debug");

}  // namespace kestrova
