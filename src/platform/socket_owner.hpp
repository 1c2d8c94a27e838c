#pragma once
// Who owns the other end of a loopback TCP connection.

#include <array>
#include <cstdint>
#include <optional>

#include "core/result.hpp"

namespace kavex::platform {

struct Ipv4Endpoint {
  std::array<std::uint8_t, 4> address;  // network order, as written: 127.0.0.1 is {127, 0, 0, 1}
  std::uint16_t port = 0;
};

// The user id that owns the socket whose local end is `peer` and whose remote end is `local`: the
// process on the other side of a connection this process accepted at `local`. Read from the
// kernel's table of IPv4 TCP sockets; nothing when no such socket is listed. The error is the
// system's text when the table cannot be read (no descriptor free, for one).
core::Result<std::optional<std::uint32_t>> tcp_peer_owner(const Ipv4Endpoint& peer, const Ipv4Endpoint& local);

// The effective user id of this process.
std::uint32_t effective_user();

}  // namespace kavex::platform
