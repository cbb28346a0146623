// Reading the whole of a file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kestrova {

// The bytes of `path`, read to its end (again after an interrupted read);
// "cannot open PATH: why" or "cannot read PATH: why" on error. Any thread.
[[nodiscard]] std::expected<std::string, std::string> read_all(const std::filesystem::path& path);

}  // namespace kestrova
