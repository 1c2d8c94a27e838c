/*
 * Finds the user id behind the other end of a local IPv4 TCP connection from the text of the
 * kernel's socket table. The table is first read whole into memory, then scanned row by row until
 * one carries the wanted pair of endpoints. The row sought is the other side's own, so its local
 * address must equal `peer` and its remote address `local`. A failed read is an error, while a
 * table without such a row gives an empty result.
 */
#include "platform/socket_owner.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace kavex::platform {
namespace {

// "0100007F:1E0E": the address as the kernel's native-order word of the network-order bytes,
// then the port.
bool parse_endpoint(std::string_view text, Ipv4Endpoint& out) {
  const auto colon = text.find(':');
  // Eight hex digits, a colon and four more make 13 characters, so the fixed offsets below stay
  // inside the text.
  if (colon != 8 || text.size() != 13) return false;
  std::uint32_t word = 0;
  std::uint32_t port = 0;
  if (std::from_chars(text.data(), text.data() + 8, word, 16).ec != std::errc{}) return false;
  if (std::from_chars(text.data() + 9, text.data() + 13, port, 16).ec != std::errc{}) return false;
  // Copying the word's bytes undoes the kernel's print: on a little-endian machine 0x0100007F lies
  // in memory as 7F 00 00 01, that is 127.0.0.1.
  std::memcpy(out.address.data(), &word, 4);
  out.port = std::uint16_t(port);
  return true;
}

bool same(const Ipv4Endpoint& a, const Ipv4Endpoint& b) { return a.address == b.address && a.port == b.port; }

core::Result<std::string> read_table(const char* path) {
  UniqueFd fd{::open(path, O_RDONLY | O_CLOEXEC)};
  if (!fd) return core::fail(std::strerror(errno));
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    // A read broken off by a signal is repeated, not reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail(std::strerror(errno));
    if (n == 0) return text;
    text.append(chunk, std::size_t(n));
  }
}

}  // namespace

core::Result<std::optional<std::uint32_t>> tcp_peer_owner(const Ipv4Endpoint& peer, const Ipv4Endpoint& local) {
  auto table = read_table("/proc/net/tcp");
  if (!table) return std::unexpected(table.error());
  std::string_view lines = *table;
  const auto heading = lines.find('\n');
  lines.remove_prefix(heading == std::string_view::npos ? lines.size() : heading + 1);
  while (!lines.empty()) {
    const auto end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    std::string_view rest = line;
    // Counted from 0, the uid is field 7; runs of spaces count as one separator, and shorter lines
    // are skipped.
    std::string_view fields[8];
    int n = 0;
    while (n < 8) {
      const auto start = rest.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      const auto end = rest.find(' ');
      fields[n++] = rest.substr(0, end);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end);
    }
    if (n < 8) continue;
    Ipv4Endpoint own{}, remote{};
    if (!parse_endpoint(fields[1], own) || !parse_endpoint(fields[2], remote)) continue;
    if (!same(own, peer) || !same(remote, local)) continue;
    std::uint32_t uid = 0;
    if (std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid).ec != std::errc{}) {
      return std::optional<std::uint32_t>();
    }
    return std::optional<std::uint32_t>(uid);
  }
  return std::optional<std::uint32_t>();
}

std::uint32_t effective_user() { return std::uint32_t(::geteuid()); }

}  // namespace kavex::platform
