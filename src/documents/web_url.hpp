#pragma once
// http and https URLs read as browsers read them (the URL Standard's parser): percent-encoded
// hosts decoded, international names mapped, every numeric IPv4 form (a trailing dot included)
// turned into dotted decimal. The address guard judges the host this parser finds, and the
// transport is handed the serialisation, so neither a proxy nor a server that reads the text again
// by the same rules finds another host in it. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace kavex::documents {

struct WebUrl {
  std::string scheme;    // "http" or "https"
  std::string username;  // percent-encoded, as serialised
  std::string password;
  std::string host;      // a lower-case ASCII name, a dotted IPv4 address, or "[v6]" compressed
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default
  std::vector<std::string> path;      // segments, percent-encoded
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::uint16_t effective_port() const;
  // The URL's text: what the transport is given.
  std::string href() const;
};

struct UrlError {
  // True when the URL is well formed but of a scheme we do not request; `text` is then the
  // lower-cased scheme. Otherwise `text` says what is malformed ("empty host", ...).
  bool unsupported_scheme = false;
  std::string text;
};

// Parses `input` as an absolute URL, or as a reference relative to `base` (a redirect's
// Location). Schemes other than http and https are refused as unsupported.
core::Result<WebUrl, UrlError> parse_web_url(std::string_view input, const WebUrl* base = nullptr);

}  // namespace kavex::documents
