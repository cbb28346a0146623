#include "util/os_error.h"

#include <cstring>

namespace kestrova {

std::string error_text(int error) {
  // strerror is not thread-safe; the GNU strerror_r returns its own text.
  char buffer[256];
  return ::strerror_r(error != 0 ? error : EIO, buffer, sizeof buffer);
}

std::string error_text(const std::error_code& error) {
  // A category of its own (a library's) words its numbers itself.
  const bool system = error.category() == std::system_category() || error.category() == std::generic_category();
  return system || !error ? error_text(error.value()) : error.message();
}

std::string os_error(std::string_view what, int error) { return std::string(what) + ": " + error_text(error); }

std::string os_error(std::string_view what, const std::error_code& error) {
  return std::string(what) + ": " + error_text(error);
}

std::string file_error(std::string_view what, std::string_view path, std::string_view reason) {
  std::string text(what);
  text.append(" ").append(path).append(": ").append(reason);
  return text;
}

std::string file_error(std::string_view what, std::string_view path, int error) {
  return file_error(what, path, error_text(error));
}

std::string file_error(std::string_view what, std::string_view path, const std::error_code& error) {
  return file_error(what, path, error_text(error));
}

}  // namespace kestrova
