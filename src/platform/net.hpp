#pragma once
// Addresses and name lookups for outbound requests: the socket side of the guarded HTTP client.
// Every call is thread-safe; `lookup_host` blocks on the system resolver (workers only).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace kavex::platform {

// One IPv4 or IPv6 address, in network byte order. IPv4 uses the first four bytes.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};

  bool operator==(const IpAddress&) const = default;
};

// A dotted-decimal IPv4 or a standard-form IPv6 text (no brackets); nothing for anything else.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// The standard text of an address ("127.0.0.1", "::1").
std::string format_ip_address(const IpAddress& address);

// The addresses of `host`, in the order the system resolver gives them, duplicates dropped. The
// error is the resolver's own text (gai_strerror).
core::Result<std::vector<IpAddress>> lookup_host(const std::string& host);

// The address of a socket address structure as curl hands it over; nothing for other families.
std::optional<IpAddress> address_of_sockaddr(const void* sockaddr, std::size_t length);

// A close-on-exec socket, or -1 with errno set.
int open_socket(int family, int type, int protocol);

}  // namespace kavex::platform
