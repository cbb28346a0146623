// The one way an operating-system error becomes text: "{what}: {reason}",
// where `what` is the action ("bind: Address already in use") or the file
// itself ("/x/node.log: No such file or directory"); an action on a file
// reads "{what} {path}: {reason}" ("cannot write out.html: No such file or
// directory").
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrova {

// The system's description of `error` ("No such file or directory"); EIO's
// when `error` is 0, so a failure never reads as success.
std::string error_text(int error);
std::string error_text(const std::error_code& error);

// "{what}: {description}", e.g. os_error("bind") or os_error(path).
std::string os_error(std::string_view what, int error = errno);
std::string os_error(std::string_view what, const std::error_code& error);

// "{what} {path}: {reason}", e.g. file_error("cannot read", path, ec).
std::string file_error(std::string_view what, std::string_view path, std::string_view reason);
std::string file_error(std::string_view what, std::string_view path, int error = errno);
std::string file_error(std::string_view what, std::string_view path, const std::error_code& error);

}  // namespace kestrova
