/*
 * Builds paths under a proc root and reads such files whole, turning a failed open or read into
 * text that starts with the path.
 */
#include "util/proc.h"

#include <fcntl.h>

#include <cstdint>

#include "util/fd.h"
#include "util/os_error.h"
#include "util/read_all.h"

namespace kestrova {

std::filesystem::path proc_file(pid_t pid, std::string_view name, const std::filesystem::path& proc) {
  return proc / std::to_string(pid) / name;
}

std::expected<std::string, std::string> read_proc_text(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(os_error(path.string()));
  // Unbounded, since files under /proc commonly report size 0; bytes read before a failure are
  // dropped.
  BoundedRead got = read_up_to(fd.get(), SIZE_MAX);
  if (got.error != 0) return std::unexpected(os_error(path.string(), got.error));
  return std::move(got.bytes);
}

}  // namespace kestrova
