// The version of the build: `git describe --always --dirty` of the tree it
// was built from, else the package version.
#pragma once

#include <string_view>

namespace kestrova {

std::string_view version();

}  // namespace kestrova
