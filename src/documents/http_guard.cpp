/*
 * Decides whether an outbound URL or address may be reached, and words the text of a failed
 * request. The two validate functions parse a URL and hand it to one shared verdict, which turns
 * away blocked address literals and the metadata host name without resolving anything. Ranges that
 * depend on the caller's policy are not judged there: address_refusal does that for a single
 * address. Both address predicates test IPv6 forms directly, then unwrap an embedded IPv4 address
 * and apply the IPv4 rules to it. Nothing here keeps state between calls.
 */
#include "documents/http_guard.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kavex::documents {

namespace {

using platform::IpAddress;

// The metadata host of one large cloud, also reachable by name from inside its machines.
constexpr std::string_view kMetadataHost = "metadata.google.internal";

bool ascii_iequal(std::string_view a, std::string_view b) {
  // The size test must come first: std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Reads exactly four bytes from b, so the caller must have that many left.
IpAddress v4(const std::uint8_t* b) {
  IpAddress a;
  std::copy(b, b + 4, a.bytes.begin());
  return a;
}

bool all_zero(const std::uint8_t* b, std::size_t n) { return std::all_of(b, b + n, [](std::uint8_t x) { return x == 0; }); }

bool v4_blocked(const IpAddress& a) {
  const auto& b = a.bytes;
  if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return true;
  if (b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255) return true;
  if (b[0] == 169 && b[1] == 254) return true;
  // This address also lies in the shared range of v4_private, which only Strict refuses; listing
  // it here refuses it under Relay too.
  return b[0] == 100 && b[1] == 100 && b[2] == 100 && b[3] == 200;  // another cloud's metadata service
}

bool v4_private(const IpAddress& a) {
  const auto& b = a.bytes;
  // The masks keep only the prefix bits: 172.31 passes as 31 & 0xF0 is 16, while 172.32 gives 32
  // and does not. In the same way 100.64 to 100.127 match.
  return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
         (b[0] == 100 && (b[1] & 0xC0) == 64);
}

// The IPv4 address an IPv6 form carries: compatible, mapped, NAT64 (64:ff9b::/96), 6to4 (2002::/16).
std::optional<IpAddress> embedded_v4(const IpAddress& a) {
  const auto* b = a.bytes.data();
  if (all_zero(b, 12)) return v4(b + 12);
  if (all_zero(b, 10) && b[10] == 0xFF && b[11] == 0xFF) return v4(b + 12);
  // The eight bytes not listed are zero, so the comparison covers the whole 96-bit prefix.
  static constexpr std::uint8_t kNat64[12] = {0x00, 0x64, 0xFF, 0x9B};
  if (std::equal(b, b + 12, kNat64)) return v4(b + 12);
  // Here the IPv4 address follows the prefix directly instead of ending the address:
  // 2002:a9fe:a9fe:: carries 169.254.169.254.
  if (b[0] == 0x20 && b[1] == 0x02) return v4(b + 2);
  return std::nullopt;
}

// The verdict on a parsed URL: its host is judged as the parser read it, before any name lookup
// or proxy sees it.
core::Result<ParsedUrl> judge_url(core::Result<WebUrl, UrlError> parsed) {
  if (!parsed) {
    const UrlError& error = parsed.error();
    return core::fail(error.unsupported_scheme ? "Unsupported URL scheme: " + error.text : "Invalid URL: " + error.text);
  }
  ParsedUrl out;
  out.url = std::move(*parsed);
  out.scheme = out.url.scheme;
  out.port = out.url.effective_port();
  std::string_view bare = out.url.host;
  // An IPv6 host is bracketed in a URL: "[::1]" has five characters, and the three from index 1
  // are "::1".
  if (bare.starts_with('[')) bare = bare.substr(1, bare.size() - 2);
  out.host = std::string(bare);
  if (auto literal = platform::parse_ip_address(out.host)) {
    // Only addresses refused under every policy fail here; a loopback or private literal passes
    // and is left to address_refusal.
    if (is_blocked_address(*literal)) return core::fail(std::string(kLinkLocalRefusal));
    out.literal = literal;
    return out;
  }
  std::string_view name = out.host;
  // A fully qualified name may end in a dot and still mean the same host. Only the compared view
  // is shortened; out.host keeps the dot.
  if (name.ends_with('.')) name.remove_suffix(1);
  if (ascii_iequal(name, kMetadataHost)) return core::fail(std::string(kMetadataRefusal));
  return out;
}

}  // namespace

bool is_blocked_address(const IpAddress& a) {
  if (!a.v6) return v4_blocked(a);
  const auto* b = a.bytes.data();
  // Matches fe80 through febf, the link-local prefix of ten bits.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;
  if (all_zero(b, 16)) return true;
  static constexpr std::uint8_t kAwsMetadata[16] = {0xFD, 0x00, 0x0E, 0xC2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x54};
  // Needs its own test because it is a unique-local address, which Relay would otherwise let
  // through.
  if (std::equal(b, b + 16, kAwsMetadata)) return true;
  auto inner = embedded_v4(a);
  return inner && v4_blocked(*inner);
}

bool is_private_or_loopback(const IpAddress& a) {
  if (!a.v6) return v4_private(a);
  const auto* b = a.bytes.data();
  static constexpr std::uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::equal(b, b + 16, kLoopback)) return true;
  // Dropping the lowest bit matches both fc and fd as first byte.
  if ((b[0] & 0xFE) == 0xFC) return true;
  auto inner = embedded_v4(a);
  return inner && v4_private(*inner);
}

std::optional<std::string_view> address_refusal(const IpAddress& address, AddressPolicy policy) {
  if (is_blocked_address(address)) return kLinkLocalRefusal;
  if (policy == AddressPolicy::Strict && is_private_or_loopback(address)) return kPrivateRefusal;
  return std::nullopt;
}

core::Result<ParsedUrl> validate_url(std::string_view url) { return judge_url(parse_web_url(url)); }

core::Result<ParsedUrl> validate_redirect(std::string_view location, const ParsedUrl& from) {
  // A relative Location takes its missing parts from the answering URL, and the result gets the
  // same verdict as a first URL.
  return judge_url(parse_web_url(location, &from.url));
}

// Repeated causes stay in, unlike in describe_http_error.
std::string HttpError::client_text() const {
  std::string text;
  for (const auto& cause : causes) {
    if (!text.empty()) text += ": ";
    text += cause;
  }
  return text;
}

std::string describe_http_error(const HttpError& error, std::uint64_t timeout_ms) {
  std::string text;
  switch (error.kind) {
    // Integer division drops the fraction: 1500 ms reads as 1s, and anything below 1000 ms as 0s.
    case HttpError::Kind::Timeout: text = fmt::format("timed out after {}s", timeout_ms / 1000); break;
    case HttpError::Kind::Connect: text = "could not connect"; break;
    case HttpError::Kind::Body: text = "malformed response"; break;
    case HttpError::Kind::Redirect: text = "too many redirects"; break;
    case HttpError::Kind::Request: text = "request failed"; break;
  }
  std::vector<std::string_view> kept;
  for (const auto& cause : error.causes) {
    // Compared with every cause kept so far, not just the previous one: causes A, B, A add ": A:
    // B". The views point into error.causes, which outlives the loop.
    if (std::find(kept.begin(), kept.end(), cause) != kept.end()) continue;
    kept.push_back(cause);
    text += ": ";
    text += cause;
  }
  return text;
}

std::string_view reason_phrase(long status) {
  static constexpr struct {
    long code;
    std::string_view phrase;
  } kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
      {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
      {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {426, "Upgrade Required"},
      {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& p : kPhrases) {
    if (p.code == status) return p.phrase;
  }
  // Reached for any code not in the table, such as 299, so the result is never empty.
  return "<unknown status code>";
}

}  // namespace kavex::documents
