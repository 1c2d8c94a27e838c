#include "documents/http_guard.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <unicode/bytestream.h>
#include <unicode/idna.h>

#include <algorithm>
#include <memory>

namespace kavex::documents {

namespace {

using platform::IpAddress;

// The metadata host of one large cloud, also reachable by name from inside its machines.
constexpr std::string_view kMetadataHost = "metadata.google.internal";

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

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
  return b[0] == 100 && b[1] == 100 && b[2] == 100 && b[3] == 200;  // another cloud's metadata service
}

bool v4_private(const IpAddress& a) {
  const auto& b = a.bytes;
  return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
         (b[0] == 100 && (b[1] & 0xC0) == 64);
}

// The IPv4 address an IPv6 form carries: compatible, mapped, NAT64 (64:ff9b::/96), 6to4 (2002::/16).
std::optional<IpAddress> embedded_v4(const IpAddress& a) {
  const auto* b = a.bytes.data();
  if (all_zero(b, 12)) return v4(b + 12);
  if (all_zero(b, 10) && b[10] == 0xFF && b[11] == 0xFF) return v4(b + 12);
  static constexpr std::uint8_t kNat64[12] = {0x00, 0x64, 0xFF, 0x9B};
  if (std::equal(b, b + 12, kNat64)) return v4(b + 12);
  if (b[0] == 0x20 && b[1] == 0x02) return v4(b + 2);
  return std::nullopt;
}

core::Result<std::string> idna_to_ascii(const std::string& host) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::IDNA> idna(icu::IDNA::createUTS46Instance(UIDNA_NONTRANSITIONAL_TO_ASCII, status));
  if (U_FAILURE(status)) return core::fail("invalid international domain name");
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  icu::IDNAInfo info;
  idna->nameToASCII_UTF8(host, sink, info, status);
  if (U_FAILURE(status) || info.hasErrors()) return core::fail("invalid international domain name");
  return out;
}

}  // namespace

bool is_blocked_address(const IpAddress& a) {
  if (!a.v6) return v4_blocked(a);
  const auto* b = a.bytes.data();
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;
  if (all_zero(b, 16)) return true;
  static constexpr std::uint8_t kAwsMetadata[16] = {0xFD, 0x00, 0x0E, 0xC2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x54};
  if (std::equal(b, b + 16, kAwsMetadata)) return true;
  auto inner = embedded_v4(a);
  return inner && v4_blocked(*inner);
}

bool is_private_or_loopback(const IpAddress& a) {
  if (!a.v6) return v4_private(a);
  const auto* b = a.bytes.data();
  static constexpr std::uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::equal(b, b + 16, kLoopback)) return true;
  if ((b[0] & 0xFE) == 0xFC) return true;
  auto inner = embedded_v4(a);
  return inner && v4_private(*inner);
}

std::optional<std::string_view> address_refusal(const IpAddress& address, AddressPolicy policy) {
  if (is_blocked_address(address)) return kLinkLocalRefusal;
  if (policy == AddressPolicy::Strict && is_private_or_loopback(address)) return kPrivateRefusal;
  return std::nullopt;
}

core::Result<ParsedUrl> validate_url(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return core::fail("Invalid URL: Malformed input to a URL function");
  // The scheme as a URL parser reads it, so that "mailto:x" is an unsupported scheme rather than
  // whatever the transport's parser makes of a URL without "//".
  std::string_view trimmed = url;
  while (!trimmed.empty() && (unsigned char)trimmed.front() <= 0x20) trimmed.remove_prefix(1);
  std::string scheme;
  if (!trimmed.empty() && std::isalpha((unsigned char)trimmed.front())) {
    std::size_t i = 1;
    while (i < trimmed.size() && (std::isalnum((unsigned char)trimmed[i]) || trimmed[i] == '+' || trimmed[i] == '-' ||
                                  trimmed[i] == '.')) {
      ++i;
    }
    if (i < trimmed.size() && trimmed[i] == ':') {
      for (char c : trimmed.substr(0, i)) scheme += char(std::tolower((unsigned char)c));
      if (scheme != "http" && scheme != "https") return core::fail("Unsupported URL scheme: " + scheme);
    }
  }

  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return core::fail("Invalid URL: Out of memory");
  const std::string text(url);
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return core::fail(fmt::format("Invalid URL: {}", curl_url_strerror(rc)));
  }
  ParsedUrl parsed;
  parsed.scheme = scheme;
  char* host = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host || !*host) {
    curl_free(host);
    return core::fail("URL must have a host");
  }
  parsed.host = host;
  curl_free(host);
  // An international name is looked up as the transport sends it: in its ASCII (punycode) form.
  if (std::any_of(parsed.host.begin(), parsed.host.end(), [](char c) { return (unsigned char)c >= 0x80; })) {
    auto ascii = idna_to_ascii(parsed.host);
    if (!ascii) return core::fail("Invalid URL: " + ascii.error().text);
    parsed.host = *ascii;
  }
  for (char& c : parsed.host) c = char(std::tolower((unsigned char)c));
  char* port = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) {
    parsed.port = std::uint16_t(std::strtoul(port, nullptr, 10));
  }
  curl_free(port);

  std::string_view bare = parsed.host;
  while (bare.starts_with('[')) bare.remove_prefix(1);
  while (bare.ends_with(']')) bare.remove_suffix(1);
  parsed.host = std::string(bare);
  if (auto literal = platform::parse_ip_address(parsed.host)) {
    if (is_blocked_address(*literal)) return core::fail(std::string(kLinkLocalRefusal));
    parsed.literal = literal;
    return parsed;
  }
  std::string_view name = parsed.host;
  if (name.ends_with('.')) name.remove_suffix(1);
  if (ascii_iequal(name, kMetadataHost)) return core::fail(std::string(kMetadataRefusal));
  return parsed;
}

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
    case HttpError::Kind::Timeout: text = fmt::format("timed out after {}s", timeout_ms / 1000); break;
    case HttpError::Kind::Connect: text = "could not connect"; break;
    case HttpError::Kind::Body: text = "malformed response"; break;
    case HttpError::Kind::Redirect: text = "too many redirects"; break;
    case HttpError::Kind::Request: text = "request failed"; break;
  }
  std::vector<std::string_view> kept;
  for (const auto& cause : error.causes) {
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
  return "<unknown status code>";
}

}  // namespace kavex::documents
