#include "rpc/channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>

#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/resource_quota.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include "rpc/stubs.h"
#include "util/fd.h"
#include "util/interrupt.h"
#include "util/os_error.h"

namespace kestrova {
namespace {

using std::chrono::steady_clock;

// How long one attempt may take for the HTTP/2 handshake once TCP is up.
constexpr auto kHandshakeLimit = std::chrono::seconds(20);

std::expected<sockaddr_in, std::string> parse_address(std::string_view address) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(fmt::format("invalid address {}: no port", address));
  std::string host(address.substr(0, colon));
  std::string_view port_text = address.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535) {
    return std::unexpected(fmt::format("invalid address {}: bad port", address));
  }
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) {
    return std::unexpected(fmt::format("invalid address {}: not an IPv4 address", address));
  }
  return sa;
}

std::shared_ptr<grpc::Channel> open_channel(std::string_view address) {
  grpc::ChannelArguments args;
  // A private subchannel per channel: a new channel really connects anew,
  // without inheriting the back-off of an earlier failed one.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  args.SetMaxReceiveMessageSize(static_cast<int>(kMaxReplyBytes));
  grpc::ResourceQuota buffers("kestrova-channel");
  buffers.Resize(kReplyBufferBytes);
  args.SetResourceQuota(buffers);  // the arguments keep it alive
  // Without bandwidth probing the node may send only a small window ahead,
  // so little of an answer cut off at the quota is still in flight. With
  // probing, what was still arriving could fill the buffers again and cut
  // off the next call too.
  args.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
  return grpc::CreateCustomChannel(std::string(address), grpc::InsecureChannelCredentials(), args);
}

}  // namespace

std::string tcp_failure(std::string_view address) {
  auto sa = parse_address(address);
  if (!sa) return sa.error();
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return error_text(errno);
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*sa), sizeof *sa) != 0) {
    if (errno != EINTR) return error_text(errno);
  }
  return "";
}

std::expected<Channel, std::string> connect(std::string_view address, std::chrono::milliseconds timeout,
                                            std::chrono::milliseconds call_limit, std::chrono::milliseconds pause,
                                            const std::function<bool()>& give_up) {
  const std::string endpoint = fmt::format("http://{}", address);
  const auto deadline = steady_clock::now() + timeout;
  for (;;) {
    if (auto parsed = parse_address(address); !parsed) return std::unexpected(parsed.error());
    std::string reason = tcp_failure(address);
    if (reason.empty()) {
      auto channel = open_channel(address);
      if (channel->WaitForConnected(std::chrono::system_clock::now() + kHandshakeLimit)) {
        auto stubs = std::make_shared<const Stubs>(channel);
        return Channel{.grpc = std::move(channel),
                       .address = std::string(address),
                       .call_limit = call_limit,
                       .stubs = std::move(stubs)};
      }
      reason = "the HTTP/2 connection was not established";
    }
    if (steady_clock::now() >= deadline || (give_up && give_up())) {
      return std::unexpected(fmt::format("could not connect to node at {}: {}", endpoint, reason));
    }
    if (!pause_for(pause)) return std::unexpected("interrupted");
  }
}

}  // namespace kestrova
