// The run's scratch data directory: created fresh in the temporary directory
// and removed with everything below it unless detached.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kestrova {

class ScratchDir {
 public:
  // Creates "kestrova-" + 6 random letters and digits in $TMPDIR or /tmp.
  [[nodiscard]] static std::expected<ScratchDir, std::string> create();

  ScratchDir(ScratchDir&& other) noexcept;
  ScratchDir& operator=(ScratchDir&&) = delete;
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();

  const std::filesystem::path& path() const { return path_; }
  // Keeps the directory on disk when this guard goes away.
  void detach() { detached_ = true; }

 private:
  explicit ScratchDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
  bool detached_ = false;
};

}  // namespace kestrova
