/*
 * Performs an HTTP request over libcurl one URL at a time and follows redirects in its own loop.
 * For each URL send_http checks the host, looks its name up within the time left, pins the
 * addresses that pass and runs one transfer. The libcurl callbacks report through a Hop, made anew
 * for each URL: they collect the head, pass the body on to the caller's sink and check the address
 * again when a socket is opened. After the transfer send_http reads the Hop to choose between an
 * answer, a failure and another turn with a changed method, body and headers.
 */
#include "documents/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/blocking_pool.hpp"

namespace kavex::documents {

namespace {

using platform::IpAddress;
using Kind = HttpError::Kind;

// Counts the first URL too: one request and nine redirects are sent, and a tenth response that
// redirects again is an error.
constexpr std::size_t kMaxRequestedUrls = 10;

// libcurl's global state must be set up before the first handle, and callers may arrive on several
// threads at once; call_once makes the later ones wait until it is ready.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::unexpected<HttpFailure> failure(Kind kind, std::vector<std::string> causes, bool head_received = false,
                                     long status = 0) {
  return std::unexpected(HttpFailure{HttpError{kind, std::move(causes)}, head_received, status});
}

// The token characters of the HTTP grammar. Space, colon and control bytes are outside it, so a
// name cannot end early or run into its value.
bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_token_char((unsigned char)c); });
}

// A tab is the one control byte a value may hold; CR and LF would start a header of the caller's
// choosing, which the transport would send as given.
bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = (unsigned char)ch;
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

// An unset variable and an empty one look the same to the callers, which then try the next name.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Whether the transport will send this URL through a proxy of the environment's settings.
bool uses_proxy(const ParsedUrl& url) {
  // Lower case is tried first and the scheme's own setting before the general one. HTTP_PROXY in
  // capitals is not read: like libcurl, because a CGI server may fill it from a request's Proxy
  // header.
  std::string proxy = url.scheme == "https" ? env("https_proxy") : env("http_proxy");
  if (proxy.empty() && url.scheme == "https") proxy = env("HTTPS_PROXY");
  if (proxy.empty()) proxy = env("all_proxy");
  if (proxy.empty()) proxy = env("ALL_PROXY");
  if (proxy.empty()) return false;
  std::string no_proxy = env("no_proxy");
  if (no_proxy.empty()) no_proxy = env("NO_PROXY");
  if (no_proxy == "*") return false;
  std::string_view rest = no_proxy;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '.')) entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (entry.empty()) continue;
    if (iequal(url.host, entry)) return false;
    // A suffix counts only after a dot: the entry "example.com" covers "api.example.com" but not
    // "badexample.com". Leading dots were stripped above, so ".example.com" also covers the bare
    // name.
    if (url.host.size() > entry.size() && url.host[url.host.size() - entry.size() - 1] == '.' &&
        iequal(std::string_view(url.host).substr(url.host.size() - entry.size()), entry)) {
      return false;
    }
  }
  return true;
}

// The refusal for an address under the options, or nothing.
std::optional<std::string_view> refusal_for(const IpAddress& address, const ClientOptions& options, bool relaxed) {
  if (!options.policy) return std::nullopt;
  // A relaxed address is still checked, but under Relay in place of the caller's policy.
  const auto policy = relaxed || options.loopback == LoopbackSeam::Allowed ? AddressPolicy::Relay : *options.policy;
  return address_refusal(address, policy);
}

enum class Lookup { Done, TimedOut };

// The system lookup runs on a blocking worker, so a resolver that hangs costs a worker, never the
// request's deadline.
std::pair<Lookup, core::Result<std::vector<IpAddress>>> resolve_before(const Resolver& resolve, const std::string& host,
                                                                        std::chrono::milliseconds budget) {
  // Shared by the waiting caller and the worker. After a timeout the caller returns while the
  // lookup may still run, so the worker holds its own reference to this state and its own copies
  // of the resolver and the host; references to the caller's stack would dangle.
  struct State {
    std::mutex mu;
    std::condition_variable done;
    std::optional<core::Result<std::vector<IpAddress>>> answer;  // Guarded by mu.
  };
  auto state = std::make_shared<State>();
  core::BlockingPool::shared().submit([state, resolve, host] {
    // The lookup runs before the lock is taken; holding the mutex here would keep the caller from
    // waking at its deadline.
    auto answer = resolve ? resolve(host) : platform::lookup_host(host);
    std::lock_guard lock(state->mu);
    state->answer = std::move(answer);
    state->done.notify_all();
  });
  std::unique_lock lock(state->mu);
  // The predicate covers both an answer that came before the wait began and a spurious wake-up.
  if (!state->done.wait_for(lock, budget, [&] { return state->answer.has_value(); })) {
    // The error is only a filler for the pair; callers must look at the Lookup value first.
    return {Lookup::TimedOut, core::fail("")};
  }
  return {Lookup::Done, std::move(*state->answer)};
}

// What one transfer's callbacks share with send_http. The pointers borrow send_http's own
// arguments, which outlive the Hop.
struct Hop {
  const ClientOptions* options = nullptr;
  const BodySink* sink = nullptr;
  const std::optional<BodyCap>* cap = nullptr;
  bool proxied = false;
  bool literal_exempt = false;  // a literal host under LoopbackSeam::LiteralsOnly
  // Filled while the transfer runs.
  ResponseHead head;
  std::string location;
  // Once set, the head no longer changes: later header lines are trailers and are skipped.
  bool head_done = false;
  bool redirecting = false;
  std::size_t body_bytes = 0;
  bool cap_exceeded = false;
  bool sink_stopped = false;
  std::string refused;  // the text of a socket the guard refused
  std::string no_socket;  // the system's text when a socket could not be made (no descriptor free)
};

// Other 3xx codes, such as 300 and 304, are final answers even when they carry a Location.
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  std::string_view line(data, size * count);
  if (hop.head_done) return line.size();  // trailers
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A new status line starts a new response, so the fields of an interim one, such as 103, do not
  // leak into the final head.
  if (line.starts_with("HTTP/")) {
    hop.head = {};
    hop.location.clear();
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // When a header is repeated, the last one wins.
  if (iequal(name, "content-type")) hop.head.content_type = std::string(value);
  if (iequal(name, "location")) hop.location = std::string(value);
  // libcurl takes any count other than the one it passed as an error and aborts, so lines that are
  // ignored must be reported as consumed too.
  return size * count;
}

// Owns the handle and both lists. libcurl keeps only pointers to the lists, so they must live
// until the transfer is over; the destructor then frees them on every return path.
struct Easy {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    if (handle) curl_easy_cleanup(handle);
  }
};

// The head is complete once the status of a final (non-1xx) response is known.
void finish_head(Hop& hop, CURL* handle) {
  // Called at the blank line after the headers, at each piece of body and after the transfer; the
  // first call that sees a final status fixes the head.
  if (hop.head_done) return;
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return;
  hop.head.status = status;
  curl_off_t length = -1;
  // libcurl gives -1 for an unknown length, which leaves content_length empty rather than zero.
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    hop.head.content_length = std::uint64_t(length);
  }
  hop.head_done = true;
  // Must be settled before the first body byte, since on_body uses it to discard a followed
  // redirect's body. A redirect status without a Location is a final answer.
  hop.redirecting = hop.options->follow_redirects && is_redirect_status(status) && !hop.location.empty();
}

struct HeaderContext {
  Hop* hop;
  CURL* handle;
};

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ctx = *static_cast<HeaderContext*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  // The blank line ends a header block. After a 1xx block finish_head changes nothing, and the
  // next status line starts over.
  if (!ctx.hop->head_done && (line == "\r\n" || line == "\n")) {
    finish_head(*ctx.hop, ctx.handle);
    return n;
  }
  return on_header(data, size, count, ctx.hop);
}

struct WriteContext {
  Hop* hop;
  CURL* handle;
};

// Returning less than n makes libcurl stop with a write error; the flag set beforehand tells
// send_http which of the two reasons it was.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ctx = *static_cast<WriteContext*>(user);
  Hop& hop = *ctx.hop;
  const std::size_t n = size * count;
  finish_head(hop, ctx.handle);
  if (hop.redirecting) return n;  // the body of a redirect we follow is nobody's
  hop.body_bytes += n;
  // Checked before the sink runs, so the sink never gets more than max_bytes. With a cap of 100,
  // pieces of 60 and 50 make 110: the sink has the first 60 and none of the second piece. Exactly
  // 100 passes.
  if (*hop.cap && hop.body_bytes > (*hop.cap)->max_bytes) {
    hop.cap_exceeded = true;
    return 0;
  }
  if (!(*hop.sink)(std::string_view(data, n), hop.head)) {
    hop.sink_stopped = true;
    return 0;
  }
  return n;
}

// libcurl calls this for each connection it tries, with the address it is about to use, so the
// check applies to the real peer and not only to the earlier lookup.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& hop = *static_cast<Hop*>(user);
  if (auto ip = platform::address_of_sockaddr(&address->addr, address->addrlen)) {
    // Through a proxy the socket goes to the proxy the user configured, not to the target.
    if (auto refused = refusal_for(*ip, *hop.options, hop.proxied || hop.literal_exempt)) {
      // libcurl reports only a failed connection, so the reason is kept here for send_http to add
      // to the causes.
      hop.refused = std::string(*refused);
      return CURL_SOCKET_BAD;
    }
  }
  const int fd = platform::open_socket(address->family, address->socktype, address->protocol);
  // errno must be read at once, before another call can change it.
  if (fd < 0) hop.no_socket = std::strerror(errno);
  return fd;
}

Kind kind_of(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return Kind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return Kind::Connect;
    case CURLE_RECV_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_PARTIAL_FILE: return Kind::Body;
    default: return Kind::Request;
  }
}

// All three parts count: moving from http to https on the same host is already another origin.
bool same_origin(const ParsedUrl& a, const ParsedUrl& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// The caller headers that may go on to another origin; credentials of any name stay behind.
bool crosses_origin(std::string_view name, bool body_kept) {
  for (std::string_view kept : {"Accept", "Accept-Language", "Content-Language", "User-Agent"}) {
    if (iequal(name, kept)) return true;
  }
  return body_kept && iequal(name, "Content-Type");
}

}  // namespace

std::optional<std::string> literal_refusal(const ParsedUrl& url, AddressPolicy policy, LoopbackSeam loopback) {
  // A host name passes here; its addresses are judged after the lookup in send_http.
  if (!url.literal) return std::nullopt;
  if (auto refused = address_refusal(*url.literal, loopback != LoopbackSeam::Refused ? AddressPolicy::Relay : policy)) {
    return std::string(*refused);
  }
  return std::nullopt;
}

core::Result<ResponseHead, HttpFailure> send_http(const HttpRequest& request, const ClientOptions& options,
                                                  const BodySink& sink, std::optional<BodyCap> cap) {
  init_curl_once();
  const auto now = [&] { return options.now ? options.now() : std::chrono::steady_clock::now(); };
  // Fixed once, before the loop, so lookups and redirects all draw on the same budget.
  const auto deadline = now() + request.timeout;
  const auto remaining = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now());
  };

  // Checking once is enough: redirects only remove headers.
  for (const auto& [name, value] : request.headers) {
    if (!valid_header_name(name) || !valid_header_value(value)) {
      return failure(Kind::Request, {"invalid header " + name});
    }
  }

  std::string method = request.method;
  std::string url = request.url;
  std::optional<std::string> body = request.body;
  auto headers = request.headers;
  std::vector<std::string> requested;
  auto parsed_first = validate_url(url);
  if (!parsed_first) return failure(Kind::Request, {parsed_first.error().text});
  ParsedUrl parsed = *parsed_first;
  // The transport gets the URL as the guard read it, so it (or a proxy) cannot find another host
  // in the text.
  url = parsed.url.href();

  // Each turn handles one URL. The method, url, body, headers and parsed variables carry over to
  // the next turn, while the Hop and the libcurl handle are made anew.
  for (;;) {
    if (remaining().count() <= 0) return failure(Kind::Timeout, {});
    Hop hop;
    hop.options = &options;
    hop.sink = &sink;
    hop.cap = &cap;
    hop.proxied = options.policy && uses_proxy(parsed);
    hop.literal_exempt = parsed.literal && options.loopback != LoopbackSeam::Refused;
    Easy easy;
    if (!easy.handle) return failure(Kind::Request, {"could not create the transfer"});

    if (options.policy) {
      if (auto refused = literal_refusal(parsed, *options.policy, options.loopback)) {
        return failure(requested.empty() ? Kind::Connect : Kind::Redirect, {*refused});
      }
    }
    if (options.policy && !parsed.literal) {
      auto [state, found] = resolve_before(options.resolve, parsed.host, remaining());
      if (state == Lookup::TimedOut) return failure(Kind::Timeout, {});
      if (!found) {
        // With a proxy a failed local lookup is not fatal, since the proxy resolves the name
        // itself.
        if (!hop.proxied) return failure(Kind::Connect, {"dns error", found.error().text});
      } else {
        std::vector<IpAddress> kept;
        std::optional<std::string_view> refused;
        for (const auto& address : *found) {
          // Not relaxed even with a proxy: the target's own addresses are judged by the caller's
          // policy, and only the socket to the proxy is exempt.
          if (auto why = refusal_for(address, options, false)) {
            // The first refusal is reported unless a later address gives the link-local one, which
            // takes precedence.
            if (!refused || *why == kLinkLocalRefusal) refused = why;
          } else {
            kept.push_back(address);
          }
        }
        // Refused addresses are dropped one by one; the request fails only when none is left.
        if (kept.empty()) {
          return failure(Kind::Connect, {"dns error", std::string(refused ? *refused : kLinkLocalRefusal)});
        }
        if (!hop.proxied) {
          std::string pinned;
          for (const auto& address : kept) {
            if (!pinned.empty()) pinned += ',';
            // The entry has the form host:port:address,address, so an IPv6 address needs brackets
            // to keep its colons apart from the separators.
            pinned += address.v6 ? "[" + platform::format_ip_address(address) + "]" : platform::format_ip_address(address);
          }
          easy.resolve = curl_slist_append(easy.resolve, fmt::format("{}:{}:{}", parsed.host, parsed.port, pinned).c_str());
          // The transport may look a name up without its trailing dot.
          if (parsed.host.size() > 1 && parsed.host.ends_with('.')) {
            const std::string_view bare = std::string_view(parsed.host).substr(0, parsed.host.size() - 1);
            easy.resolve = curl_slist_append(easy.resolve, fmt::format("{}:{}:{}", bare, parsed.port, pinned).c_str());
          }
          curl_easy_setopt(easy.handle, CURLOPT_RESOLVE, easy.resolve);
        }
      }
    }

    requested.push_back(url);
    char errors[CURL_ERROR_SIZE] = {};
    // Both contexts point into this turn's Hop and handle, so they are valid only until the turn
    // ends.
    HeaderContext header_context{&hop, easy.handle};
    WriteContext write_context{&hop, easy.handle};
    CURL* h = easy.handle;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which would disturb the other threads of
    // the process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect that libcurl followed itself would skip the checks and the header rules below.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Otherwise a proxy's reply to CONNECT would reach on_header_line as if it were part of the
    // target's response.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
    // Larger reads mean fewer system calls; a piece is still handed on as soon as it arrives.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 128L * 1024);
    // The lookup may have used up the rest of the time, and libcurl reads 0 as no limit, so at
    // least 1 ms is set.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(std::max<std::int64_t>(1, remaining().count())));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &header_context);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &write_context);
    if (options.policy) {
      curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
      curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &hop);
    }

    bool has_content_type = false;
    for (const auto& [name, value] : headers) {
      if (iequal(name, "Content-Type")) has_content_type = true;
      // "Name;" is how the transport sends a header whose value is empty.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      easy.headers = curl_slist_append(easy.headers, line.c_str());
    }
    // Nothing of the transport's own: no form Content-Type, no Expect round trip.
    if (!has_content_type) easy.headers = curl_slist_append(easy.headers, "Content-Type:");
    easy.headers = curl_slist_append(easy.headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

    if (method == "GET" && !body) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      // POSTFIELDS below already makes the request a POST; any other method needs its word set
      // here, even a GET that has a body.
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
      if (body || method == "POST") {
        // The explicit size lets a body hold zero bytes. libcurl does not copy the data, so body
        // must stay unchanged until the transfer ends. A POST without a body passes "" because a
        // null pointer would make libcurl ask its read callback for data.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body ? body->size() : 0));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body ? body->data() : "");
      }
    }

    const CURLcode rc = curl_easy_perform(h);
    finish_head(hop, h);
    if (rc != CURLE_OK) {
      // A stopped sink and an exceeded cap both reach here as the same write error, so the flags
      // are read before the code is mapped.
      if (hop.sink_stopped) return failure(Kind::Body, {"the body's receiver stopped"}, true, hop.head.status);
      if (hop.cap_exceeded) return failure(Kind::Body, {cap->description}, true, hop.head.status);
      // The error buffer has the detail of this transfer; the general text for the code is used
      // when libcurl left it empty.
      std::vector<std::string> causes{errors[0] ? std::string(errors) : std::string(curl_easy_strerror(rc))};
      Kind kind = kind_of(rc);
      if (!hop.refused.empty()) {
        // A refused address counts as a connection failure whatever code libcurl chose.
        kind = Kind::Connect;
        causes.push_back(hop.refused);
      } else if (!hop.no_socket.empty()) {
        causes.push_back(hop.no_socket);
      }
      return failure(kind, std::move(causes), hop.head_done, hop.head.status);
    }
    // By now the body has gone to the sink, so the head is all that is left to return.
    if (!hop.redirecting) return hop.head;

    // The Location is read against this URL by the same parser, never by the transport's own.
    if (auto placed = parse_web_url(hop.location, &parsed.url); !placed && !placed.error().unsupported_scheme) {
      return hop.head;  // a Location that names no URL: the 3xx is the answer
    }
    if (requested.size() >= kMaxRequestedUrls) return failure(Kind::Redirect, {"too many redirects"});
    // An unsupported scheme gets this far on purpose, so that validate_redirect decides on it.
    auto next_parsed = validate_redirect(hop.location, parsed);
    if (!next_parsed) return failure(Kind::Redirect, {next_parsed.error().text});
    const std::string next_url = next_parsed->url.href();
    if (options.policy) {
      if (auto refused = literal_refusal(*next_parsed, *options.policy, options.loopback)) {
        return failure(Kind::Redirect, {*refused});
      }
    }
    const long status = hop.head.status;
    bool body_dropped = false;
    // A 303 turns PUT or POST into GET, while 301 and 302 do so only for POST: a PUT answered with
    // 302 is sent again as PUT with its body. 307 and 308 keep both the method and the body.
    if ((status == 303 && method != "GET" && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      body.reset();
      body_dropped = true;
    }
    if (!same_origin(parsed, *next_parsed)) {
      // Headers removed here stay removed: a chain that goes from one origin to a second and back
      // does not send them again.
      std::erase_if(headers, [&](const auto& header) { return !crosses_origin(header.first, body.has_value()); });
    }
    if (body_dropped) {
      // Needed on the same origin too, where the filter above does not run: the two headers would
      // describe a body that is no longer sent.
      std::erase_if(headers, [](const auto& header) {
        return iequal(header.first, "Content-Type") || iequal(header.first, "Content-Length");
      });
    }
    url = next_url;
    // Replaced last, because the origin check above compares against the old URL; the new one is
    // the base for the next Location.
    parsed = *next_parsed;
  }
}

}  // namespace kavex::documents
