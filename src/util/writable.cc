#include "util/writable.h"

#include <unistd.h>

#include <cerrno>

#include "util/os_error.h"

namespace kestrova {

std::optional<std::string> why_not_writable(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(path, ec)) return error_text(EISDIR);
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  if (!fs::exists(dir, ec)) return error_text(ENOENT);
  if (!fs::is_directory(dir, ec)) return error_text(ENOTDIR);
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return error_text(errno);
  if (fs::exists(path, ec) && ::access(path.c_str(), W_OK) != 0) return error_text(errno);
  return std::nullopt;
}

}  // namespace kestrova
