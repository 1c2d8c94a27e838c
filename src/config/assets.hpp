#pragma once
// The interface's files, embedded in the executable as Brotli streams by tools/gen-assets at build
// time, and the rules by which a kavex://localhost request path becomes a served file. Everything
// here is read-only static data: any thread, any number of requests at once, no lock.
//
// The shell's scheme handler needs one call:
//   auto served = config::serve_asset(context.interface_assets,
//                                     context.configuration.security, request_path_without_query);
//   if (!served) -> status 500, "text/plain", body served.error().text
//   else         -> status 200, Content-Type served->content_type, body served->body, and when
//                   served->content_security_policy is set, the "Content-Security-Policy" header.
// The shell adds "Access-Control-Allow-Origin" (the requesting page's origin) itself.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/security.hpp"
#include "core/result.hpp"

namespace kavex::config {

// One embedded file. `key` is its path from the interface root with a leading "/"
// ("/index.html", "/assets/index-WhjcdvFz.css"). `brotli` is one raw Brotli stream; identical files
// share one stream. `size` is the decompressed length, so a file decompresses in one call into a
// buffer of exactly that size.
struct Asset {
  std::string_view key;
  std::span<const std::uint8_t> brotli;
  std::size_t size = 0;
};

// A CSP source text such as "'sha256-…='" (53 characters), with the directive it belongs to.
struct ScriptHash {
  enum class Kind { Script, Style };
  Kind kind = Kind::Script;
  std::string_view source;
};

// Further hashes that belong to one HTML page alone.
struct PageHashes {
  std::string_view key;
  std::span<const ScriptHash> hashes;
};

// A view over static tables. `assets` and `pages` are sorted by key, byte-wise; `hashes` holds one
// script hash per embedded .js file (SHA-256 of its decompressed bytes), in key order. Copying it
// copies three spans.
class InterfaceAssets {
 public:
  InterfaceAssets(std::span<const Asset> assets, std::span<const ScriptHash> hashes,
                  std::span<const PageHashes> pages)
      : assets_(assets), hashes_(hashes), pages_(pages) {}

  // The tables generated from ui/dist (or shell-test-page/ when ui/dist is absent).
  static InterfaceAssets embedded();

  // The decompressed bytes of the file `key` (exact, case-sensitive), or nothing when the key is
  // absent or its stream does not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  // Every entry, in key order, still compressed.
  std::span<const Asset> entries() const { return assets_; }
  // The hashes for the CSP of HTML file `key`: every script hash, then the page's own ones.
  std::vector<ScriptHash> script_hashes(std::string_view key) const;

 private:
  std::span<const Asset> assets_;
  std::span<const ScriptHash> hashes_;
  std::span<const PageHashes> pages_;
};

// Defined in the generated table (build/generated/assets.cpp); call InterfaceAssets::embedded().
InterfaceAssets embedded_interface_assets();

// The table key of a request path (without query): one trailing "/" dropped, percent-escapes
// decoded (invalid UTF-8 becomes U+FFFD), "" -> "index.html", one leading "/" dropped, then "/" and
// "\" both split components, empty ones vanish, and the key is "/" + components joined by "/".
// "/assets/a%2Db.js" -> "/assets/a-b.js"; "/" -> "/index.html". `request_path_text` gives the
// decoded text before the key is formed ("assets/a-b.js", "index.html"): the fallbacks and the
// content type are taken from it.
std::string request_path_text(std::string_view request_path);
std::string asset_key(std::string_view path_text);

// The content type for a served file: from its leading bytes when they show a known binary format
// or an HTML document (unless `path_text` ends in ".svg"), else from the extension of `path_text`:
// css/less/sass/styl "text/css", csv "text/csv", html "text/html", ico "image/vnd.microsoft.icon",
// js/mjs "text/javascript", json "application/json", jsonld "application/ld+json", mp4
// "video/mp4", bin "application/octet-stream", rtf "application/rtf", svg "image/svg+xml",
// txt "text/plain", anything else "text/html".
std::string_view content_type(std::string_view path_text, std::span<const std::uint8_t> bytes);

// The policy header of an HTML page: the configured policy with "script-src" extended by the
// Script hashes (after "'self'", added if missing) and "style-src" by the Style hashes, each unless
// `csp_keep_unmodified` names the directive; directives keep the policy's own order.
std::string page_security_policy(const SecuritySettings& security,
                                 std::span<const ScriptHash> hashes);

struct ServedAsset {
  std::string key;  // the table key that answered
  std::string_view content_type;
  std::vector<std::uint8_t> body;
  std::optional<std::string> content_security_policy;  // set for HTML files only
};

// Answers a request path: tries the key of the path text p, then p + ".html", p + "/index.html",
// then "/index.html", so a path outside the table gets the page. Error "asset not found: {p}" only
// when even the page is missing (the shell answers 500 text/plain with it).
// HTML files get the policy header unless `security.content_security_policy` is empty.
core::Result<ServedAsset> serve_asset(const InterfaceAssets& assets,
                                      const SecuritySettings& security,
                                      std::string_view request_path);
// The same with the policy text alone and the default directives kept as written (["style-src"]).
core::Result<ServedAsset> serve_asset(const InterfaceAssets& assets, std::string_view policy,
                                      std::string_view request_path);

}  // namespace kavex::config
