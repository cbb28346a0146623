// The one way an operating-system error becomes text.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

namespace kestrova {

// The system's description of `error` ("No such file or directory"); EIO's
// when `error` is 0, so a failure never reads as success.
std::string error_text(int error);

// "{what}: {description}", e.g. os_error("bind") or os_error("open " + path).
std::string os_error(std::string_view what, int error = errno);

}  // namespace kestrova
