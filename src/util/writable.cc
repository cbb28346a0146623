/*
 * Checks from the file system's present state whether a path can be written, and writes a whole
 * file, both giving the system's error text or nothing on success.
 */
#include "util/writable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/fd.h"
#include "util/os_error.h"
#include "util/write_all.h"

namespace kestrova {

std::optional<std::string> why_not_writable(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(path, ec)) return error_text(EISDIR);
  fs::path dir = path.parent_path();
  // A bare name such as "r.json" has no parent path and belongs to the current directory.
  if (dir.empty()) dir = ".";
  if (!fs::exists(dir, ec)) return error_text(ENOENT);
  if (!fs::is_directory(dir, ec)) return error_text(ENOTDIR);
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return error_text(errno);
  if (fs::exists(path, ec) && ::access(path.c_str(), W_OK) != 0) return error_text(errno);
  return std::nullopt;
}

std::optional<std::string> write_whole_file(const std::filesystem::path& path, std::string_view text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!fd) return error_text(errno);
  // A reader is there (or it is no pipe at all): writes may wait for it.
  if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) return error_text(errno);
  if (int error = write_all(fd.get(), text); error != 0) return error_text(error);
  // Closed by hand because a write error may surface only here; release() gives up ownership
  // first, so the descriptor is not closed twice.
  if (::close(fd.release()) != 0) return error_text(errno);
  return std::nullopt;
}

}  // namespace kestrova
