#pragma once
// The guarded HTTP client: one request with our own redirect loop, every hop checked by the guard,
// names resolved by us and pinned, so the address that was checked is the address connected to.
// One call builds its own transport handles and drops them when it returns; nothing is shared
// between calls. Blocks: workers only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "documents/http_guard.hpp"
#include "platform/net.hpp"

namespace kavex::documents {

// Resolves a host name to its addresses; the error is the resolver's text.
using Resolver = std::function<core::Result<std::vector<platform::IpAddress>>(const std::string& host)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Test seams of the strict policy: the page fetcher may reach loopback, so that a test can serve
// pages from 127.0.0.1 (Allowed), or only address literals may (LiteralsOnly: a test server is
// reached while names that resolve to loopback are still refused).
enum class LoopbackSeam { Refused, LiteralsOnly, Allowed };

struct ClientOptions {
  // Nothing: the addresses are not checked at all (the search service's fixed endpoint).
  std::optional<AddressPolicy> policy = AddressPolicy::Relay;
  LoopbackSeam loopback = LoopbackSeam::Refused;
  bool follow_redirects = true;
  Resolver resolve;  // empty: the system resolver
  Clock now;         // empty: the steady clock
};

struct HttpRequest {
  std::string method;  // upper case
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{60'000};  // the whole chain's deadline
};

struct ResponseHead {
  long status = 0;
  std::string content_type;  // the header's value, as sent
  std::optional<std::uint64_t> content_length;
};

// The last 32 MiB of a body we hold in memory, and the text of going past it.
struct BodyCap {
  std::size_t max_bytes = 0;
  std::string description;
};

struct HttpFailure {
  HttpError error;
  bool head_received = false;  // the failure came while the body was read
  long status = 0;             // the response's status, once the head was received
};

// Takes each piece of the final response's body as it arrives; false stops the transfer.
using BodySink = std::function<bool(std::string_view chunk, const ResponseHead& head)>;

// Sends `request` and feeds the final response's body to `sink`. The caller has validated the
// first URL; every redirect target is validated here. Answers the final response's head.
core::Result<ResponseHead, HttpFailure> send_http(const HttpRequest& request, const ClientOptions& options,
                                                  const BodySink& sink, std::optional<BodyCap> cap = std::nullopt);

// The refusal of a checked URL's host under `policy` before any name lookup (the strict rule for
// an address literal), or nothing.
std::optional<std::string> literal_refusal(const ParsedUrl& url, AddressPolicy policy, LoopbackSeam loopback);

}  // namespace kavex::documents
