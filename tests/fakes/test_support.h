// Helpers shared by the client tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "rpc/channel.h"
#include "support/stderr_capture.h"

namespace kestrova::testing {

// Throws with connect's message on failure, so a test gets a usable Channel or stops there. The
// connect is given five seconds.
inline Channel must_connect(const std::string& address) {
  auto channel = connect(address, std::chrono::seconds(5));
  if (!channel) throw std::runtime_error(channel.error());
  return *channel;
}

}  // namespace kestrova::testing
