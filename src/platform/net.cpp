/*
 * Converts addresses between text, socket structures and IpAddress, and resolves host names.
 * lookup_host passes each resolver entry through address_of_sockaddr, so looked-up addresses and
 * those taken from a socket structure have the same form and compare equal byte for byte. The
 * functions share no state.
 */
#include "platform/net.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kavex::platform {

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  if (text.size() > INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string copy(text);
  IpAddress address;
  if (::inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) return address;
  address.v6 = true;
  if (::inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) == 1) return address;
  return std::nullopt;
}

std::string format_ip_address(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text);
  return text;
}

namespace {

// The resolver reports a name it could not look up for want of a descriptor (for /etc/hosts, for
// the socket to the name server) as unknown; this tells the two apart.
std::optional<int> descriptor_shortage() {
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe >= 0) {
    ::close(probe);
    return std::nullopt;
  }
  // Other errors, such as an unsupported address family, say nothing about a shortage, so the
  // resolver's own text is kept.
  if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) return errno;
  return std::nullopt;
}

}  // namespace

core::Result<std::vector<IpAddress>> lookup_host(const std::string& host) {
  if (host.find('\0') != std::string::npos) return core::fail("Name or service not known");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps the resolver from listing every address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // Here the reason is in errno, which must be read before another call changes it.
  if (rc == EAI_SYSTEM) return core::fail(std::strerror(errno));
  if (rc != 0) {
    if (auto shortage = descriptor_shortage()) return core::fail(std::strerror(*shortage));
    return core::fail(::gai_strerror(rc));
  }
  std::vector<IpAddress> addresses;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    auto address = address_of_sockaddr(a->ai_addr, a->ai_addrlen);
    if (address && std::find(addresses.begin(), addresses.end(), *address) == addresses.end()) {
      addresses.push_back(*address);
    }
  }
  ::freeaddrinfo(found);
  return addresses;
}

std::optional<IpAddress> address_of_sockaddr(const void* sockaddr, std::size_t length) {
  if (!sockaddr || length < sizeof(sa_family_t)) return std::nullopt;
  sa_family_t family;
  // Copied out rather than read through a cast, so the caller's buffer needs no particular
  // alignment.
  std::memcpy(&family, static_cast<const char*>(sockaddr) + offsetof(struct sockaddr, sa_family), sizeof family);
  IpAddress address;
  // The length must cover the whole structure for its family; a shorter one yields nothing instead
  // of a read past its end.
  if (family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in in;
    std::memcpy(&in, sockaddr, sizeof in);
    std::memcpy(address.bytes.data(), &in.sin_addr, 4);
    return address;
  }
  if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6;
    std::memcpy(&in6, sockaddr, sizeof in6);
    address.v6 = true;
    std::memcpy(address.bytes.data(), &in6.sin6_addr, 16);
    return address;
  }
  return std::nullopt;
}

// Setting the flag at creation leaves no moment in which another thread's fork and exec could
// inherit the socket.
int open_socket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }

}  // namespace kavex::platform
