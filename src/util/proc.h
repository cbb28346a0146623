// The kernel's files on processes and on the host, under /proc: where they
// are and how the harness reads them. Functions that read them take the
// root as a parameter, so tests can lay out a stand-in.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova {

inline const std::filesystem::path kProcRoot = "/proc";

// `proc`/PID/NAME: "/proc/1234/status".
std::filesystem::path proc_file(pid_t pid, std::string_view name, const std::filesystem::path& proc = kProcRoot);

// The whole text of `path`, a file under /proc or a stand-in for one;
// "PATH: why" when it cannot be opened or read. Any thread.
[[nodiscard]] std::expected<std::string, std::string> read_proc_text(const std::filesystem::path& path);

}  // namespace kestrova
