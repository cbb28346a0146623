/*
 * Links a local model snapshot into the cache directory under the data directory, giving up with a
 * message at the first step that fails. No failure reaches the caller, because a node without the
 * link can still download the model.
 */
#include "run/seed.h"

#include <system_error>

#include "util/os_error.h"
#include "util/say.h"

namespace kestrova {
namespace {

// Whether anything can be found at `path`, following symbolic links.
bool findable(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  // Links are followed, so one whose target is gone counts as nothing found.
  return !ec && std::filesystem::exists(status);
}

}  // namespace

void seed_embedder_cache(const std::filesystem::path& models_dir, const std::filesystem::path& data_dir) {
  namespace fs = std::filesystem;
  constexpr const char* kSnapshot = "models--thenlper--gte-small";
  const fs::path source = models_dir / kSnapshot;
  if (!findable(source)) {
    say("no seed cache at {} \xe2\x80\x94 the embedder will auto-download once", source.string());
    return;
  }
  const fs::path cache = data_dir / kModelCache;
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) {
    say("cannot create {}: {}", cache.string(), error_text(ec));
    return;
  }
  const fs::path target = cache / kSnapshot;
  if (findable(target)) return;  // seeded by an earlier run on this data directory
  // A relative link target would be resolved from the cache directory, not the working directory,
  // hence the canonical path.
  fs::path destination = fs::canonical(source, ec);
  if (ec) destination = source;
  fs::create_directory_symlink(destination, target, ec);
  if (ec) {
    say("could not seed embedder cache ({}); will auto-download", error_text(ec));
    return;
  }
  say("seeded embedder cache {} -> {}", target.string(), destination.string());
}

}  // namespace kestrova
