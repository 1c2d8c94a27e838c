#pragma once
// The web search and the page fetcher, with the addresses they use. The product's addresses are
// fixed; the headless driver alone may point them at local test servers.

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "documents/documents.hpp"
#include "documents/http_client.hpp"

namespace kavex::documents {

inline constexpr const char* kSearchEndpoint = "https://api.tavily.com/search";
inline constexpr const char* kSearchSite = "https://tavily.com";
// No page-reader service is chosen yet: a reserved name that never resolves, so reader mode fails
// to connect instead of sending the user's addresses to a host nobody vetted.
inline constexpr const char* kReaderBase = "https://reader.invalid/";

struct ResearchOptions {
  std::string search_endpoint = kSearchEndpoint;
  std::string reader_base = kReaderBase;
  LoopbackSeam fetch_loopback = LoopbackSeam::Refused;  // test seam: pages served from 127.0.0.1
  Resolver resolve;                   // empty: the system resolver
  Clock now;                          // empty: the steady clock
};

// The driver's seams, set once before the first command; the application never calls it.
void set_research_options(ResearchOptions options);

core::Result<std::vector<WebSearchResult>> web_search_with(const std::string& query,
                                                           const std::optional<std::string>& api_key,
                                                           const ResearchOptions& options);
core::Result<std::string> fetch_url_with(const std::string& url, std::optional<bool> use_reader,
                                         const ResearchOptions& options);

// A page's readable text: scripts and styles out, tags to spaces, references decoded, white
// space collapsed and trimmed. `html` is UTF-8, as `decode_body` gives it.
std::string page_text(std::string_view html);

}  // namespace kavex::documents
