#include "util/os_error.h"

#include <cstring>

namespace kestrova {

std::string error_text(int error) {
  // strerror is not thread-safe; the GNU strerror_r returns its own text.
  char buffer[256];
  return ::strerror_r(error != 0 ? error : EIO, buffer, sizeof buffer);
}

std::string os_error(std::string_view what, int error) { return std::string(what) + ": " + error_text(error); }

}  // namespace kestrova
