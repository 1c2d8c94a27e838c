// Web search with the user's key, and page fetching as readable text. The key travels in the
// search request's body and is never logged; neither command caches anything.

#include "documents/web_research.hpp"

#include <fmt/format.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "core/json_writer.hpp"
#include "documents/text_decoding.hpp"

namespace kavex::documents {

namespace {

constexpr std::chrono::seconds kSearchDeadline{15};
// Given to each request separately: when the reader's answer is refused for its status, the direct
// fetch that follows starts with a new 30 seconds.
constexpr std::chrono::seconds kFetchDeadline{30};
// A page or a search answer held whole in memory; larger ones are refused before they fill it.
constexpr std::size_t kMaxPageBytes = std::size_t{10} * 1024 * 1024;
// Sent to the service as max_results and applied again to the list that comes back.
constexpr std::size_t kMaxResults = 5;
constexpr const char* kBrowserIdentity = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";

std::mutex g_options_mu;
ResearchOptions g_options;  // Guarded by g_options_mu.

// Returns a copy, so the lock is not held during a network call and a running request keeps the
// options it began with.
ResearchOptions current_options() {
  std::lock_guard lock(g_options_mu);
  return g_options;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

std::string status_text(long status) { return fmt::format("{} {}", status, reason_phrase(status)); }

// A body read whole, or the failure; the transfer stops at once on a status outside 2xx, whose
// body nobody reads.
struct Fetched {
  // `bytes` may hold part of a body when this is a failure, so use them only when it has a value.
  core::Result<ResponseHead, HttpFailure> head;
  std::string bytes;
};

Fetched fetch_whole(const HttpRequest& request, const ClientOptions& client, std::string cap_text) {
  Fetched fetched{ResponseHead{}, {}};
  const auto sink = [&](std::string_view chunk, const ResponseHead& head) {
    // Returning false ends the transfer. The status then reaches the caller through
    // stopped_status.
    if (!is_success(head.status)) return false;
    // Space is reserved once, before the first chunk, and only when the announced length is within
    // the cap, so a huge Content-Length cannot cause a huge allocation.
    if (fetched.bytes.empty() && head.content_length && *head.content_length <= kMaxPageBytes) {
      fetched.bytes.reserve(std::size_t(*head.content_length));
    }
    fetched.bytes.append(chunk);
    return true;
  };
  fetched.head = send_http(request, client, sink, BodyCap{kMaxPageBytes, std::move(cap_text)});
  return fetched;
}

// The status of a response whose transfer was stopped for its status, or nothing.
std::optional<long> stopped_status(const Fetched& fetched) {
  // A completed transfer may carry a status outside 2xx too, so callers still test the value.
  if (fetched.head) return fetched.head->status;
  const auto& failed = fetched.head.error();
  // A 404 cut short by the sink yields 404. A 200 whose body failed midway yields nothing, and the
  // caller reports it as a read error instead.
  if (failed.head_received && !is_success(failed.status)) return failed.status;
  return std::nullopt;
}

// Shared by the direct and the reader route, so both run under the same address policy, resolver
// and clock.
ClientOptions fetch_client(const ResearchOptions& options) {
  ClientOptions client;
  client.policy = AddressPolicy::Strict;
  client.loopback = options.fetch_loopback;
  client.resolve = options.resolve;
  client.now = options.now;
  return client;
}

core::Result<std::string> fetch_page_text(const std::string& url, const ClientOptions& client) {
  HttpRequest request{"GET", url, {{"User-Agent", kBrowserIdentity}}, std::nullopt, kFetchDeadline};
  Fetched fetched = fetch_whole(request, client, "response exceeds 10 MiB");
  // Must come before the failure test below: a transfer stopped for its status can also leave an
  // error in `head`, and would otherwise be reported as unreadable content.
  if (auto status = stopped_status(fetched); status && !is_success(*status)) {
    return core::fail("URL returned status: " + status_text(*status));
  }
  if (!fetched.head) {
    const auto& failed = fetched.head.error();
    // Once a head has arrived the connection worked, so the fault lies in reading the body;
    // without one, the request itself failed.
    if (failed.head_received) return core::fail("Failed to read content: " + failed.error.client_text());
    return core::fail("Failed to fetch URL: " +
                      describe_http_error(failed.error, std::uint64_t(std::chrono::milliseconds(kFetchDeadline).count())));
  }
  return page_text(decode_body(std::move(fetched.bytes), fetched.head->content_type));
}

}  // namespace

void set_research_options(ResearchOptions options) {
  std::lock_guard lock(g_options_mu);
  g_options = std::move(options);
}

core::Result<std::vector<WebSearchResult>> web_search_with(const std::string& query,
                                                           const std::optional<std::string>& api_key,
                                                           const ResearchOptions& options) {
  // Checked before anything is sent, so a missing key costs no request.
  if (!api_key || api_key->empty()) {
    return core::fail(fmt::format("No search API key configured. Get a free Tavily API key at {} and add it in Settings.",
                                  kSearchSite));
  }
  std::string body;
  core::JsonWriter writer(body);
  writer.begin_object();
  writer.field("api_key", *api_key);
  writer.field("include_answer", false);
  writer.field("max_results", std::int64_t{kMaxResults});
  writer.field("query", query);
  writer.end_object();

  // The key is in the body, so no redirect is followed: a 3xx is an answer like any other.
  ClientOptions client;
  client.policy = std::nullopt;
  client.follow_redirects = false;
  client.now = options.now;
  HttpRequest request{"POST", options.search_endpoint, {{"Content-Type", "application/json"}}, std::move(body),
                      kSearchDeadline};
  Fetched fetched = fetch_whole(request, client, "response exceeds 10 MiB");
  // As redirects are not followed, a 302 also lands here and gets the general status message.
  if (auto status = stopped_status(fetched); status && !is_success(*status)) {
    if (*status == 401 || *status == 403) return core::fail("Invalid Tavily API key. Check your key in Settings.");
    if (*status == 429) return core::fail("Tavily rate limit exceeded. Try again later.");
    return core::fail("Search returned status: " + status_text(*status));
  }
  if (!fetched.head) {
    const auto& failed = fetched.head.error();
    if (failed.head_received) return core::fail("Failed to parse search results: " + failed.error.client_text());
    return core::fail("Search request failed: " +
                      describe_http_error(failed.error, std::uint64_t(std::chrono::milliseconds(kSearchDeadline).count())));
  }

  nlohmann::json answer;
  try {
    // Ill-formed UTF-8 would make the parser throw, so it is replaced first and one bad byte in a
    // snippet does not lose the whole answer.
    answer = nlohmann::json::parse(decode_utf8_lossy(fetched.bytes));
  } catch (const nlohmann::json::exception& e) {
    return core::fail(fmt::format("Failed to parse search results: {}", e.what()));
  }
  std::vector<WebSearchResult> results;
  // A missing or non-string value reads as empty. The type test also matters because get would
  // throw on a mismatch, and this runs outside the try block.
  const auto text_of = [](const nlohmann::json& item, const char* key) {
    auto it = item.find(key);
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (answer.is_object()) {
    if (auto list = answer.find("results"); list != answer.end() && list->is_array()) {
      // The limit counts positions in the list, not accepted items: with eight entries of which
      // two among the first five are unusable, three results are returned.
      for (std::size_t i = 0; i < std::min(kMaxResults, list->size()); ++i) {
        const auto& item = (*list)[i];
        if (!item.is_object()) continue;
        WebSearchResult result{text_of(item, "title"), text_of(item, "url"), text_of(item, "content")};
        // Title and URL are required, while an empty content is kept.
        if (result.title.empty() || result.url.empty()) continue;
        results.push_back(std::move(result));
      }
    }
  }
  // An answer of an unexpected shape, an empty list and a list with no usable item all end in this
  // message.
  if (results.empty()) return core::fail("No search results found");
  return results;
}

core::Result<std::string> fetch_url_with(const std::string& url, std::optional<bool> use_reader,
                                         const ResearchOptions& options) {
  auto checked = validate_url(url);
  if (!checked) return std::unexpected(checked.error());
  // Tested here for both routes. On the reader route the request goes to the reader's host with
  // the target only appended to its address, so the client's own policy would be applied to the
  // reader and not to `url`.
  if (auto refused = literal_refusal(*checked, AddressPolicy::Strict, options.fetch_loopback)) {
    return core::fail(*refused);
  }
  const ClientOptions client = fetch_client(options);
  if (!use_reader.value_or(false)) return fetch_page_text(url, client);

  // The URL is appended exactly as given, so reader_base must already end with whatever separator
  // belongs before it.
  HttpRequest request{"GET", options.reader_base + url, {{"User-Agent", kBrowserIdentity}, {"Accept", "text/plain"}},
                      std::nullopt, kFetchDeadline};
  Fetched fetched = fetch_whole(request, client, "response exceeds 10 MiB");
  // Only a status outside 2xx falls back to the direct fetch. A timeout or a broken body is
  // returned as an error below, without a second attempt.
  if (auto status = stopped_status(fetched); status && !is_success(*status)) return fetch_page_text(url, client);
  if (!fetched.head) {
    const auto& failed = fetched.head.error();
    if (failed.head_received) return core::fail("Failed to read content: " + failed.error.client_text());
    return core::fail("Failed to fetch URL: " +
                      describe_http_error(failed.error, std::uint64_t(std::chrono::milliseconds(kFetchDeadline).count())));
  }
  // The reader was asked for plain text, so its answer is decoded but does not go through
  // page_text as a directly fetched page does.
  return decode_body(std::move(fetched.bytes), fetched.head->content_type);
}

core::Result<std::vector<WebSearchResult>> web_search(const std::string& query, const std::optional<std::string>& api_key) {
  return web_search_with(query, api_key, current_options());
}

core::Result<std::string> fetch_url(const std::string& url, std::optional<bool> use_reader) {
  return fetch_url_with(url, use_reader, current_options());
}

}  // namespace kavex::documents
