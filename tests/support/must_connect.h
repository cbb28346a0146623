// A channel to a node that a test has just started, or the test stops.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

#include "rpc/channel.h"

namespace kestrova::testing {

inline Channel must_connect(const std::string& address) {
  auto channel = connect(address, std::chrono::seconds(5));
  if (!channel) throw std::runtime_error(channel.error());
  return *channel;
}

}  // namespace kestrova::testing
