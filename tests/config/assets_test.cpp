/*
 * Tests the way from a request path to a served asset: path decoding, table lookup with fallbacks,
 * decompression, content type and the page's security policy. Most tests call serve_asset on the
 * fixture table; others build small tables from streams compressed here, to reach damaged, empty
 * or missing entries. A shared helper compares a generated table with its source folder in both
 * directions, recomputing the script hashes independently with OpenSSL. The last test runs the
 * asset generator as a separate process.
 */
#include "config/assets.hpp"

#include <gtest/gtest.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "config/app_context.hpp"

namespace kavex::config {
// Declared outside the unnamed namespace on purpose: inside it, this would name a different
// function with internal linkage, and the generated definition would not be found.
InterfaceAssets fixture_interface_assets();  // generated from tests/config/data/site
}

namespace kavex::config {
namespace {

namespace fs = std::filesystem;

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string read_file(const fs::path& path) {
  // Binary mode keeps line endings untouched for the byte comparisons. A file that cannot be
  // opened reads as an empty string, without an error.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The span borrows the characters, so the text must outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<std::uint8_t> brotli(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  // size goes in as the buffer's capacity and comes back as the number of bytes written, which is
  // why the buffer is shrunk afterwards.
  EXPECT_EQ(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                  text.size(), bytes_of(text).data(), &size, out.data()),
            BROTLI_TRUE);
  out.resize(size);
  return out;
}

// Builds a CSP source from the raw bytes. A 32-byte digest becomes 44 base64 characters; with the
// 8 of the prefix and the closing quote that makes 53, the length expected of each table hash
// further down.
std::string csp_sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
  unsigned char encoded[64] = {};
  // Returns the length without the terminating NUL that it also writes, so the buffer needs 45
  // bytes here.
  const int n = EVP_EncodeBlock(encoded, digest, int(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), std::size_t(n)) + "'";
}

// The sources of one directive of a policy header, in order.
std::vector<std::string> sources_of(std::string_view policy, std::string_view directive) {
  std::vector<std::string> words;
  std::string piece;
  std::vector<std::string> pieces;
  // The last piece has no separator after it: find returns npos, min cuts that to the policy's
  // length, and start then lands past the end, which finishes the loop.
  for (std::size_t start = 0; start <= policy.size();) {
    const auto end = std::min(policy.find("; ", start), policy.size());
    pieces.emplace_back(policy.substr(start, end - start));
    start = end + 2;
  }
  for (const auto& p : pieces) {
    // The added space makes the name match whole, so "script-src" does not pick up
    // "script-src-elem". A directive without sources does not match either and gives an empty
    // list.
    if (!p.starts_with(std::string(directive) + " ")) continue;
    std::size_t start = directive.size() + 1;
    while (start <= p.size()) {
      const auto end = std::min(p.find(' ', start), p.size());
      words.emplace_back(p.substr(start, end - start));
      start = end + 1;
    }
  }
  return words;
}

TEST(AssetKey, FollowsThePathSteps) {
  // text is the result of request_path_text and key is what asset_key makes of that text.
  // "/docs//" loses one slash at each end to become "docs/", then splitting drops the empty
  // component and gives "/docs". In the last row ED cannot be followed by A0 in UTF-8, so each of
  // the three bytes is replaced separately, unlike the cut sequence above it, which counts as one.
  static constexpr struct {
    std::string_view request;
    std::string_view text;
    std::string_view key;
  } kCases[] = {
      {"", "index.html", "/index.html"},
      {"/", "index.html", "/index.html"},
      {"/index.html", "index.html", "/index.html"},
      {"/index.html/", "index.html", "/index.html"},  // one trailing "/" goes
      {"/docs//", "docs/", "/docs"},                   // only one; the empty component vanishes
      {"/assets/app%2DAbCd1234.js", "assets/app-AbCd1234.js", "/assets/app-AbCd1234.js"},
      {"/a%20b", "a b", "/a b"},
      {"/a%zzb", "a%zzb", "/a%zzb"},  // not an escape: kept as written
      {"/a%2", "a%2", "/a%2"},
      {"/a\\b", "a\\b", "/a/b"},       // a backslash separates too
      {"//a///b", "/a///b", "/a/b"},   // one leading "/" goes, empty components vanish
      {"/./a/../b", "./a/../b", "/./a/../b"},  // dot components stay: only a table lookup follows
      {"/%2F", "/", "/"},  // the escape is decoded after the trailing "/" went
      {"/%FF", "\xEF\xBF\xBD", "/\xEF\xBF\xBD"},                // invalid UTF-8 becomes U+FFFD
      {"/%C3%A9", "\xC3\xA9", "/\xC3\xA9"},                    // valid UTF-8 stays
      {"/%E2%82", "\xEF\xBF\xBD", "/\xEF\xBF\xBD"},            // a cut sequence is one U+FFFD
      {"/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(request_path_text(c.request), c.text);
    EXPECT_EQ(asset_key(request_path_text(c.request)), c.key);
  }
}

TEST(ServeAsset, FallsBackToThePage) {
  const auto assets = fixture_interface_assets();
  // The rows cover an exact key, a key reached by adding ".html" or "/index.html", and the root
  // page when none of these exists. A folder such as "/assets" is not a key itself, and without an
  // index page inside it also ends at the root page.
  static constexpr struct {
    std::string_view request;
    std::string_view key;
  } kCases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html/", "/index.html"},
      {"/index", "/index.html"},  // p + ".html"
      {"/docs", "/docs/index.html"},  // p + "/index.html"
      {"/docs/", "/docs/index.html"},
      {"/assets/style-Zz9Yy8Xx.css", "/assets/style-Zz9Yy8Xx.css"},
      {"/assets/style%2DZz9Yy8Xx.css", "/assets/style-Zz9Yy8Xx.css"},
      {"/ASSETS/style-Zz9Yy8Xx.css", "/index.html"},  // keys are case-sensitive
      {"/assets/missing-00000000.js", "/index.html"},
      {"/../index.html", "/index.html"},  // "/../index.html" is no key; the page answers anyway
      {"/assets", "/index.html"},
      {"/assets/app-AbCd1234.js?x=1", "/index.html"},  // the shell passes the path without query
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.request);
    auto served = serve_asset(assets, SecuritySettings{}, c.request);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, c.key);
  }
}

TEST(ServeAsset, ContentTypeComesFromTheRequestedPathAndTheBytes) {
  const auto assets = fixture_interface_assets();
  // The policy accompanies exactly the rows typed text/html. An empty body gives the detector
  // nothing to recognise, so empty.bin is typed by its extension.
  static constexpr struct {
    std::string_view request;
    std::string_view type;
    bool has_policy;
  } kCases[] = {
      {"/", "text/html", true},
      {"/index", "text/html", true},
      {"/assets/style-Zz9Yy8Xx.css", "text/css", false},
      {"/assets/app-AbCd1234.js", "text/javascript", false},
      {"/assets/missing-00000000.js", "text/html", true},  // the page, told by its leading tag
      {"/assets/mark.svg", "image/svg+xml", false},
      {"/assets/dot.png", "image/png", false},
      {"/assets/data.json", "application/json", false},
      {"/assets/notes.txt", "text/plain", false},
      {"/assets/empty.bin", "application/octet-stream", false},
      {"/docs", "text/html", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.request);
    auto served = serve_asset(assets, SecuritySettings{}, c.request);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->content_type, c.type);
    EXPECT_EQ(served->content_security_policy.has_value(), c.has_policy);
  }
}

TEST(ContentType, ExtensionTableAndDetector) {
  // The byte "x" matches no signature, so those rows test the extension table alone. The later
  // rows show that recognised leading bytes win over the extension, except for .svg.
  static constexpr struct {
    std::string_view path;
    std::string_view bytes;
    std::string_view type;
  } kCases[] = {
      {"a.css", "x", "text/css"},
      {"a.less", "x", "text/css"},
      {"a.sass", "x", "text/css"},
      {"a.styl", "x", "text/css"},
      {"a.csv", "x", "text/csv"},
      {"a.html", "x", "text/html"},
      {"a.ico", "x", "image/vnd.microsoft.icon"},
      {"a.js", "x", "text/javascript"},
      {"a.mjs", "x", "text/javascript"},
      {"a.json", "x", "application/json"},
      {"a.jsonld", "x", "application/ld+json"},
      {"a.mp4", "x", "video/mp4"},
      {"a.bin", "x", "application/octet-stream"},
      {"a.rtf", "x", "application/rtf"},
      {"a.svg", "x", "image/svg+xml"},
      {"a.txt", "x", "text/plain"},
      {"a.wasm", "x", "text/html"},  // anything else
      {"README", "x", "text/html"},  // no "." at all
      {"a.JS", "x", "text/html"},    // extensions compare exactly
      {"a.js", "<!DOCTYPE html><p>", "text/html"},
      {"a.js", "  \n<html lang=en>", "text/html"},
      {"a.js", "<!-- x -->", "text/html"},
      {"a.js", "<p>", "text/html"},
      {"a.js", "<pre>", "text/javascript"},   // "<P" is a tag only when it ends there
      {"a.js", "<button>", "text/javascript"},
      {"a.svg", "<!DOCTYPE html>", "image/svg+xml"},  // an .svg path skips the detector
      {"a.txt", "\x89PNG\r\n\x1A\n....", "image/png"},
      {"a.txt", "GIF89a", "image/gif"},
      {"a.txt", "%PDF-1.7", "application/pdf"},
      {"a.bin", "wOF2....", "font/woff2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::string(c.bytes));
    EXPECT_EQ(content_type(c.path, bytes_of(c.bytes)), c.type);
  }
}

TEST(PageSecurityPolicy, AddsScriptHashesAndLeavesStyleSrc) {
  const auto assets = fixture_interface_assets();
  auto served = serve_asset(assets, SecuritySettings{}, "/");
  ASSERT_TRUE(served.has_value());
  const std::string& policy = served->content_security_policy.value();
  const auto script = sources_of(policy, "script-src");
  const auto hashes = assets.script_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 3u);  // app, twin-1, twin-2: one per .js file, duplicates kept
  // Configured sources come first, then the hashes in the order script_hashes returns them; a
  // different order fails the comparison.
  std::vector<std::string> expected{"'self'", "'wasm-unsafe-eval'"};
  for (const auto& h : hashes) expected.emplace_back(h.source);
  EXPECT_EQ(script, expected);
  // The twin files have the same content and therefore the same hash.
  EXPECT_EQ(hashes[1].source, hashes[2].source);
  EXPECT_EQ(sources_of(policy, "style-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
  // The other directives stay as configured, in the configured order.
  std::string rest = policy;
  // Swaps the extended script-src for its configured text, so that the whole policy can be
  // compared with the constant. This relies on another directive following, since the search needs
  // a ';' to stop at.
  const auto start = rest.find("script-src");
  const auto end = rest.find(';', start);
  rest.replace(start, end - start, "script-src 'self' 'wasm-unsafe-eval'");
  EXPECT_EQ(rest, kContentSecurityPolicy);
}

TEST(PageSecurityPolicy, DirectiveRules) {
  // One hash of each kind, so every row shows which directive a hash goes to and which one a keep
  // entry blocks.
  static const ScriptHash kHashes[] = {{ScriptHash::Kind::Script, "'sha256-A'"},
                                       {ScriptHash::Kind::Style, "'sha256-B'"}};
  // A missing directive is created with 'self' in front of its hash, and an existing one without
  // 'self' gains it. A kept directive is neither extended nor created, which is why no style-src
  // appears from the second row on. Extra spaces and empty directives vanish, and of two
  // directives with the same name the first counts.
  static const struct {
    std::string policy;
    std::vector<std::string> keep;
    std::string expected;
  } kCases[] = {
      {"default-src 'self'", {}, "default-src 'self'; script-src 'self' 'sha256-A'; style-src 'self' 'sha256-B'"},
      {"script-src 'none'", {"style-src"}, "script-src 'none' 'self' 'sha256-A'"},
      {"script-src 'self'", {"script-src", "style-src"}, "script-src 'self'"},
      {"  script-src   'self'  ;; img-src  data: ", {"style-src"}, "script-src 'self' 'sha256-A'; img-src data:"},
      {"script-src 'self'; script-src https:", {"style-src"}, "script-src 'self' 'sha256-A'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.policy);
    EXPECT_EQ(page_security_policy(SecuritySettings{c.policy, c.keep, false}, kHashes), c.expected);
  }
}

// An empty policy means no header at all rather than a header with an empty value, through both
// overloads.
TEST(ServeAsset, WithoutAPolicyHtmlGetsNoHeader) {
  auto served = serve_asset(fixture_interface_assets(), SecuritySettings{"", {}, false}, "/");
  ASSERT_TRUE(served.has_value());
  EXPECT_FALSE(served->content_security_policy.has_value());
  auto by_text = serve_asset(fixture_interface_assets(), std::string_view(""), "/");
  ASSERT_TRUE(by_text.has_value());
  EXPECT_FALSE(by_text->content_security_policy.has_value());
}

// The overload taking only text has no keep list to read, yet must give the same header as the
// default settings, whose list holds style-src.
TEST(ServeAsset, PolicyTextOverloadKeepsStyleSrc) {
  const auto assets = fixture_interface_assets();
  auto by_text = serve_asset(assets, kContentSecurityPolicy, "/");
  auto by_settings = serve_asset(assets, SecuritySettings{}, "/");
  ASSERT_TRUE(by_text.has_value() && by_settings.has_value());
  EXPECT_EQ(by_text->content_security_policy, by_settings->content_security_policy);
}

TEST(ServeAsset, MissingPageIsAnErrorNamingThePath) {
  static const auto kStream = brotli("");
  // The number is the decompressed size. The table has no "/index.html", so the final fallback
  // fails as well and serve_asset has to report an error.
  static const Asset kOnly[] = {{"/a.js", kStream, 0}};
  const InterfaceAssets assets(kOnly, {}, {});
  auto served = serve_asset(assets, SecuritySettings{}, "/nothing%20here");
  ASSERT_FALSE(served.has_value());
  // The error carries the decoded text without its leading slash, not the raw request.
  EXPECT_EQ(served.error().text, "asset not found: nothing here");
  auto found = serve_asset(assets, SecuritySettings{}, "/a.js");
  ASSERT_TRUE(found.has_value());
  // An empty file is a successful answer with an empty body, distinct from a missing one.
  EXPECT_TRUE(found->body.empty());
}

TEST(InterfaceAssets, BadStreamOrWrongSizeYieldsNothingAndFallsThrough) {
  static const std::uint8_t kGarbage[] = {0xff, 0xff, 0xff, 0xff};
  static const auto kEmpty = brotli("");
  // Two entries fail in different ways: the first is no valid stream, the second is valid but
  // yields 0 bytes where the table promises 3.
  static const Asset kTable[] = {
      {"/a.js", kGarbage, 4},
      {"/b.js", kEmpty, 3},  // decodes to fewer bytes than the table says
      {"/index.html", kEmpty, 0},
  };
  const InterfaceAssets assets(kTable, {}, {});
  EXPECT_FALSE(assets.get("/a.js").has_value());
  EXPECT_FALSE(assets.get("/b.js").has_value());
  // A damaged entry is treated like an absent one, so the request goes on through the fallbacks
  // and ends at the page.
  auto served = serve_asset(assets, SecuritySettings{}, "/a.js");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->key, "/index.html");
}

TEST(InterfaceAssets, GetIsExact) {
  const auto assets = fixture_interface_assets();
  EXPECT_TRUE(assets.get("/index.html").has_value());
  // Slash handling and fallbacks belong to serve_asset; get does no normalising, so a missing
  // leading slash, other case or a trailing slash already misses.
  for (std::string_view key : {"index.html", "/Index.html", "/index.html/", "/index.htm", ""}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(assets.get(key).has_value());
  }
}

TEST(InterfaceAssets, IdenticalFilesShareOneStream) {
  const auto assets = fixture_interface_assets();
  const auto entries = assets.entries();
  // Dereferences the result without comparing it to the end, so the key must be in the table.
  auto find = [&](std::string_view key) {
    return *std::ranges::find(entries, key, &Asset::key);
  };
  const Asset a = find("/assets/twin-11111111.js"), b = find("/assets/twin-22222222.js");
  // Equal pointers show that both entries view the same compressed bytes, not two equal copies.
  EXPECT_EQ(a.brotli.data(), b.brotli.data());
  EXPECT_EQ(assets.get(a.key), assets.get(b.key));
}

TEST(InterfaceAssets, PageBytesAreServedUnchanged) {
  const auto assets = fixture_interface_assets();
  auto served = serve_asset(assets, SecuritySettings{}, "/");
  ASSERT_TRUE(served.has_value());
  // A valid page must come through decompression and the UTF-8 replacement byte for byte.
  EXPECT_EQ(text_of(served->body), read_file(fs::path(KAVEX_TEST_DATA_DIR) / "site/index.html"));
}

TEST(InterfaceAssets, InvalidUtf8InAPageIsReplaced) {
  static const auto kStream = brotli("<p>\xFF");
  static const Asset kTable[] = {{"/index.html", kStream, 4}};
  const InterfaceAssets assets(kTable, {}, {});
  // get returns the stored bytes, invalid one included; the replacement happens in serve_asset.
  // The body grows from 4 bytes to 6, because U+FFFD takes three bytes in UTF-8.
  ASSERT_EQ(assets.get("/index.html"), (std::vector<std::uint8_t>{'<', 'p', '>', 0xff}));
  auto served = serve_asset(assets, SecuritySettings{}, "/");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(text_of(served->body), "<p>\xEF\xBF\xBD");
}

// Every generated table: sorted keys, each stream round-trips to its source file, one CSP hash
// per .js file in key order, each the SHA-256 of the decompressed file.
void expect_table_matches_folder(const InterfaceAssets& assets, const fs::path& root) {
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Forms keys as the table does: a leading slash and forward slashes on every platform.
    if (entry.is_regular_file()) on_disk.insert("/" + entry.path().lexically_relative(root).generic_string());
  }
  std::set<std::string> in_table;
  std::vector<std::string> expected_hashes;
  std::string_view previous;
  for (const auto& asset : assets.entries()) {
    SCOPED_TRACE(asset.key);
    // previous starts empty and so sorts before any key. The strict comparison rejects duplicates
    // as well as wrong order.
    EXPECT_LT(previous, asset.key);
    previous = asset.key;
    in_table.emplace(asset.key);
    auto bytes = assets.get(asset.key);
    // A failed ASSERT returns from this helper only; the calling test carries on after it.
    ASSERT_TRUE(bytes.has_value());
    // The leading slash has to go, since appending an absolute path would replace root instead of
    // extending it.
    const std::string source = read_file(root / std::string(asset.key.substr(1)));
    EXPECT_EQ(text_of(*bytes), source);
    if (asset.key.ends_with(".js")) expected_hashes.push_back(csp_sha256(source));
  }
  // Comparing the sets finds both files missing from the table and entries whose file is gone.
  EXPECT_EQ(in_table, on_disk);
  std::vector<std::string> hashes;
  for (const auto& h : assets.script_hashes("/index.html")) {
    EXPECT_EQ(h.kind, ScriptHash::Kind::Script);
    EXPECT_EQ(h.source.size(), 53u);
    hashes.emplace_back(h.source);
  }
  EXPECT_EQ(hashes, expected_hashes);
}

TEST(InterfaceAssets, FixtureTableMatchesItsFolder) {
  expect_table_matches_folder(fixture_interface_assets(), fs::path(KAVEX_TEST_DATA_DIR) / "site");
}

TEST(InterfaceAssets, EmbeddedTableMatchesItsFolder) {
  // Applies the same checks to the table the application embeds, so the folder must be unchanged
  // since that table was generated.
  expect_table_matches_folder(InterfaceAssets::embedded(), KAVEX_ASSET_DIR);
  auto page = serve_asset(InterfaceAssets::embedded(), SecuritySettings{}, "/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->content_type, "text/html");
}

}  // namespace
}  // namespace kavex::config

namespace kavex::config {
namespace {

// The generator runs at build time; a folder without index.html would leave every unknown path
// unanswered, so it must stop the build and write nothing.
TEST(GenAssets, RefusesAFolderWithoutAPage) {
#ifndef KAVEX_GEN_ASSETS_PATH
  GTEST_SKIP() << "the build does not pass KAVEX_GEN_ASSETS_PATH";
#else
  // The random suffix keeps simultaneous runs out of each other's folders.
  const fs::path dir =
      fs::temp_directory_path() / ("kavex-gen-assets-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir / "site/assets");
  // The temporary stream closes at the end of the statement, so the script is on disk before the
  // generator starts.
  std::ofstream(dir / "site/assets/a.js") << "export {}\n";
  const fs::path out = dir / "out.cpp";
  // The single quotes keep paths with spaces in one piece for the shell. Standard error goes to a
  // file so that the message can be compared.
  const std::string command = std::string("'") + KAVEX_GEN_ASSETS_PATH + "' '" +
                              (dir / "site").string() + "' '" + out.string() + "' f 2>'" +
                              (dir / "err.txt").string() + "'";
  // A command that could not be started also gives a nonzero result; the exact message checked
  // below shows that the generator itself refused.
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(read_file(dir / "err.txt"),
            "kavex-gen-assets: " + (dir / "site").string() +
                " has no index.html: every unknown path is answered with it\n");
  // Reached even when a check above fails, because those are EXPECTs and do not leave the test.
  fs::remove_all(dir);
#endif
}

}  // namespace
}  // namespace kavex::config
