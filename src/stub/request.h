// One HTTP/1.1 request on one connection, as the stub serves it.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <string>

namespace kestrova {

// Reads the request on `fd` (the head, then the declared body) until
// `deadline`, and writes the answer; sets `answering` before it writes.
// Leaves `fd` open. Returns the I/O error text, if any.
std::expected<void, std::string> serve_request(int fd, std::chrono::steady_clock::time_point deadline,
                                               std::atomic<bool>* answering = nullptr);

}  // namespace kestrova
