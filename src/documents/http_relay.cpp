// The relay commands: one outbound request for the interface through the guarded client, its
// body answered whole or forwarded chunk by chunk. Nothing of a request (query, headers, body)
// is ever logged.

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

#include "core/json_writer.hpp"
#include "core/utf8.hpp"
#include "documents/documents.hpp"
#include "documents/http_client.hpp"
#include "documents/text_decoding.hpp"

namespace kavex::documents {

namespace {

constexpr std::uint64_t kDefaultTimeoutMs = 60'000;
// Any longer deadline is as good as none; beyond it the clock's arithmetic would overflow.
constexpr std::uint64_t kLongestTimeoutMs = std::uint64_t{30} * 24 * 3600 * 1000;
// One answer held whole in memory; a larger one would only let one call pin that much memory.
constexpr std::size_t kMaxRelayBodyBytes = std::size_t{32} * 1024 * 1024;

std::string upper_case(const std::string& method) {
  std::string out;
  icu::UnicodeString::fromUTF8(method).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

HttpRequest request_of(const database::HttpRequestInput& input, std::string method) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = input.url;
  request.headers.assign(input.headers.begin(), input.headers.end());
  request.body = input.body;
  request.timeout = std::chrono::milliseconds(std::min(input.timeout_ms.value_or(kDefaultTimeoutMs), kLongestTimeoutMs));
  return request;
}

}  // namespace

core::Result<HttpResponse> http_request(const database::HttpRequestInput& input) {
  if (auto checked = validate_url(input.url); !checked) return std::unexpected(checked.error());
  const std::uint64_t timeout_ms = input.timeout_ms.value_or(kDefaultTimeoutMs);
  const std::string method = upper_case(input.method);
  static constexpr std::array<std::string_view, 5> kMethods = {"GET", "PUT", "POST", "PATCH", "DELETE"};
  if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end()) {
    return core::fail("Unsupported HTTP method: " + input.method);
  }
  std::string bytes;
  const auto sink = [&](std::string_view chunk, const ResponseHead& head) {
    if (bytes.empty() && head.content_length && *head.content_length <= kMaxRelayBodyBytes) {
      bytes.reserve(std::size_t(*head.content_length));
    }
    bytes.append(chunk);
    return true;
  };
  auto head = send_http(request_of(input, method), ClientOptions{}, sink,
                        BodyCap{kMaxRelayBodyBytes, "response body exceeds 32 MiB"});
  if (!head) {
    const auto& failed = head.error();
    return core::fail(failed.head_received ? failed.error.client_text() : describe_http_error(failed.error, timeout_ms));
  }
  return HttpResponse{head->status, decode_body(std::move(bytes), head->content_type)};
}

core::Result<std::int64_t> http_stream_request(const database::HttpRequestInput& input,
                                               const std::shared_ptr<core::Channel>& on_chunk) {
  if (auto checked = validate_url(input.url); !checked) return std::unexpected(checked.error());
  const std::uint64_t timeout_ms = input.timeout_ms.value_or(kDefaultTimeoutMs);
  const std::string method = upper_case(input.method);
  if (method != "GET" && method != "POST") return core::fail("Unsupported method for streaming: " + method);

  // A character split between two chunks is held back whole, so the messages joined together are
  // the decoded body: a model's answer in any script arrives without stray U+FFFD.
  std::string held;
  bool forward_failed = false;
  const auto forward = [&](std::string_view text) {
    if (text.empty()) return true;
    std::string message;
    message.reserve(text.size() + 2);
    core::append_json_string(message, text);
    if (!on_chunk || !on_chunk->send(std::move(message))) {
      forward_failed = true;
      return false;
    }
    return true;
  };
  const auto sink = [&](std::string_view chunk, const ResponseHead&) {
    std::string joined;
    if (!held.empty()) {
      joined = std::move(held) + std::string(chunk);
      held.clear();
      chunk = joined;
    }
    const std::size_t keep = incomplete_utf8_tail(chunk);
    const std::string_view whole = chunk.substr(0, chunk.size() - keep);
    held.assign(chunk.substr(whole.size()));
    if (core::is_valid_utf8(whole)) return forward(whole);
    return forward(decode_utf8_lossy(whole));
  };
  auto head = send_http(request_of(input, method), ClientOptions{}, sink);
  if (forward_failed) return core::fail("Failed to forward chunk: the interface closed the channel");
  if (!head) return core::fail(describe_http_error(head.error().error, timeout_ms));
  if (!held.empty() && !forward("\xEF\xBF\xBD")) {
    return core::fail("Failed to forward chunk: the interface closed the channel");
  }
  return head->status;
}

}  // namespace kavex::documents
