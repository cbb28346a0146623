#include "util/scratch_dir.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "util/os_error.h"

namespace kestrova {

std::expected<ScratchDir, std::string> ScratchDir::create() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::filesystem::path base = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
  std::string name = (base / "kestrova-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) return std::unexpected(os_error(name));
  return ScratchDir(std::filesystem::path(name));
}

ScratchDir::ScratchDir(ScratchDir&& other) noexcept
    : path_(std::move(other.path_)), detached_(std::exchange(other.detached_, true)) {}

ScratchDir::~ScratchDir() {
  if (detached_ || path_.empty()) return;
  // remove_all deletes symbolic links themselves, never what they point to.
  // A failure leaves a directory behind but there is no one left to tell.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kestrova
