#pragma once
// The guard of every outbound request made for the interface: which URLs and addresses may be
// reached, and the one-line text of a failed request. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "documents/web_url.hpp"
#include "platform/net.hpp"

namespace kavex::documents {

inline constexpr std::string_view kLinkLocalRefusal = "Access to link-local addresses is not allowed";
inline constexpr std::string_view kMetadataRefusal = "Access to cloud metadata services is not allowed";
inline constexpr std::string_view kPrivateRefusal = "Access to private and loopback addresses is not allowed";

// Which destinations a request may reach. The relay reaches the user's own machine and network (a
// local model server is its main use); the page fetcher follows addresses a language model chose,
// so it also refuses loopback and private ranges.
enum class AddressPolicy { Relay, Strict };

// Unspecified, broadcast, link-local and cloud-metadata addresses, also where an IPv6 form embeds
// such an IPv4 address (compatible, mapped, NAT64, 6to4).
bool is_blocked_address(const platform::IpAddress& address);
// Loopback, private, shared and unique-local addresses, embedded forms included.
bool is_private_or_loopback(const platform::IpAddress& address);
// The refusal text for `address` under `policy`, or nothing when it may be reached.
std::optional<std::string_view> address_refusal(const platform::IpAddress& address, AddressPolicy policy);

// A URL as the URL Standard reads it, which is also how the transport is told to use it: `url`'s
// serialisation is what is sent. `host` is `url.host` without brackets.
struct ParsedUrl {
  WebUrl url;
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::optional<platform::IpAddress> literal;  // when the host is an address
};

// Nothing when the URL may be requested, else the refusal: "Invalid URL: {parser's text}",
// "Unsupported URL scheme: {scheme}", the link-local refusal for a blocked address (in any of the
// forms a browser reads as one: 0xa9fea9fe., 169.254.169.254%2e, ...), the metadata refusal for
// the metadata host name.
core::Result<ParsedUrl> validate_url(std::string_view url);
// The same for a redirect's Location, read relative to the URL that answered with it.
core::Result<ParsedUrl> validate_redirect(std::string_view location, const ParsedUrl& from);

// What failed in a request, as the client classifies it, with its chain of cause texts.
struct HttpError {
  enum class Kind { Timeout, Connect, Body, Redirect, Request };
  Kind kind = Kind::Request;
  std::vector<std::string> causes;

  // The client's own one-line description: its causes joined by ": ".
  std::string client_text() const;
};

// "{base}" or "{base}: {cause}: {cause}…" with repeated causes left out; `timeout_ms` is the
// deadline that applied, shown in whole seconds.
std::string describe_http_error(const HttpError& error, std::uint64_t timeout_ms);

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view reason_phrase(long status);

}  // namespace kavex::documents
