// Writing the whole of a text to a descriptor.
#pragma once

#include <string_view>

namespace kestrova {

// Writes all of `data` to `fd`, again for whatever an interrupted or short
// write left; 0, or the error number of the write that failed (EIO for one
// that wrote nothing). A socket is written with MSG_NOSIGNAL, so a peer that
// has gone is EPIPE rather than a SIGPIPE that ends the program. Any thread.
[[nodiscard]] int write_all(int fd, std::string_view data);

}  // namespace kestrova
