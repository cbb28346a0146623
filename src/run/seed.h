// Seeding the node's model cache with the local embedding-model snapshot, so
// that the node needs no download.
#pragma once

#include <filesystem>

namespace kestrova {

// The node's model cache, under the data directory.
inline constexpr const char* kModelCache = "models";

// Links <models_dir>/models--thenlper--gte-small into <data_dir>/models under
// the same name, pointing at the snapshot's canonical path. Never fails: says
// on standard error what it did or why it could not.
void seed_embedder_cache(const std::filesystem::path& models_dir, const std::filesystem::path& data_dir);

}  // namespace kestrova
