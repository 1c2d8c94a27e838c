// Serving the embedded interface: key lookup, Brotli decompression, content types and the page's
// security policy. Pure functions over static tables.

#include "config/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/utf8.hpp"

namespace kavex::config {

namespace {

// The length test comes first because substr would throw if the start position wrapped below zero
// for a text shorter than the suffix.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Returns 0 to 15 for a hex digit of either case and -1 for anything else; percent_decode relies
// on the negative value to leave a malformed escape alone.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%2D" -> "-"; a "%" not followed by two hex digits stays as written.
std::string percent_decode(std::string_view text) {
  // The output never outgrows the input, since an escape turns three characters into one, so a
  // single reservation is enough.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // i + 2 must still be a valid index: in "%2D" that is 2 < 3, while "%2" fails the test and is
    // copied as written. The bounds test precedes the two reads it guards.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      // For "%2D" this is 2 * 16 + 13 = 45, the code of "-". The result is one raw byte, so a
      // multi-byte character arrives as several escapes, and UTF-8 validity is settled only later,
      // in request_path_text.
      out += char(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool starts_with_bytes(std::span<const std::uint8_t> bytes, std::string_view magic,
                       std::size_t offset = 0) {
  // Short input is a plain mismatch, which lets sniff try every signature on a file of any length,
  // even an empty one.
  if (bytes.size() < offset + magic.size()) return false;
  // The cast to unsigned char matters where char is signed: the "\x89" that opens the PNG
  // signature would otherwise be negative and never equal the byte 0x89.
  return std::equal(magic.begin(), magic.end(), bytes.begin() + std::ptrdiff_t(offset),
                    [](char a, std::uint8_t b) { return static_cast<unsigned char>(a) == b; });
}

char upper(std::uint8_t c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : char(c); }

// The leading tags by which a document counts as HTML, compared without regard to case. A tag
// must end at a blank or ">" so that "<B" does not claim "<BUTTON" and "<P" "<PRE".
bool looks_like_html(std::span<const std::uint8_t> bytes) {
  // Entries must be upper case, because only the document's bytes are folded before the
  // comparison.
  static constexpr std::string_view kTags[] = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",    "<DIV", "<FONT", "<TABLE",
      "<A",             "<STYLE", "<TITLE", "<B",     "<BODY",   "<BR",   "<P"};
  std::size_t start = 0;
  // Leading blanks are skipped so that a page with empty lines before its doctype is still
  // recognised. A file of blanks alone leaves an empty rest, which matches nothing.
  while (start < bytes.size() && (bytes[start] == ' ' || bytes[start] == '\t' ||
                                  bytes[start] == '\n' || bytes[start] == '\r' ||
                                  bytes[start] == '\f')) {
    ++start;
  }
  const auto rest = bytes.subspan(start);
  auto has_prefix = [&](std::string_view tag) {
    if (rest.size() < tag.size()) return false;
    for (std::size_t i = 0; i < tag.size(); ++i) {
      if (upper(rest[i]) != tag[i]) return false;
    }
    return true;
  };
  // A comment opener counts by itself, without the blank or ">" that has to follow a tag.
  if (has_prefix("<!--")) return true;
  for (auto tag : kTags) {
    // The size must exceed the tag's, because the byte after the tag is read next; a file that
    // ends right after "<HTML" is therefore not a match.
    if (has_prefix(tag) && rest.size() > tag.size() &&
        (rest[tag.size()] == ' ' || rest[tag.size()] == '>')) {
      return true;
    }
  }
  return false;
}

// Formats recognised by their leading bytes; nothing for text the detector cannot tell apart.
std::string_view sniff(std::span<const std::uint8_t> bytes) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the length of each literal, so signatures containing zero bytes are not
  // cut at the first one. "\x00" and "asm" are separate literals because a hex escape would
  // otherwise swallow the "a" as another digit.
  static constexpr std::pair<std::string_view, std::string_view> kMagic[] = {
      {"\x89PNG\r\n\x1A\n"sv, "image/png"},
      {"\xFF\xD8\xFF"sv, "image/jpeg"},
      {"GIF87a"sv, "image/gif"},
      {"GIF89a"sv, "image/gif"},
      {"\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
      {"%PDF-"sv, "application/pdf"},
      {"\x00" "asm"sv, "application/wasm"},
      {"wOFF"sv, "font/woff"},
      {"wOF2"sv, "font/woff2"},
      {"PK\x03\x04"sv, "application/zip"},
      {"\x1F\x8B"sv, "application/gzip"},
  };
  for (const auto& [magic, type] : kMagic) {
    if (starts_with_bytes(bytes, magic)) return type;
  }
  // RIFF is a container shared by other formats, so the form name at byte 8 has to be checked as
  // well.
  if (starts_with_bytes(bytes, "RIFF") && starts_with_bytes(bytes, "WEBP", 8)) return "image/webp";
  // An MP4 file opens with a four-byte box length that varies, so the fixed "ftyp" text is sought
  // at offset 4.
  if (starts_with_bytes(bytes, "ftyp", 4)) return "video/mp4";
  if (looks_like_html(bytes)) return "text/html";
  return {};
}

std::string_view type_of_extension(std::string_view path_text) {
  const auto dot = path_text.rfind('.');
  // Without a dot the whole text is taken as the extension, so "notes" finds no entry and ends as
  // "text/html", which suits page routes that fall back to the interface page.
  const auto ext = dot == std::string_view::npos ? path_text : path_text.substr(dot + 1);
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"css", "text/css"},         {"less", "text/css"},
      {"sass", "text/css"},        {"styl", "text/css"},
      {"csv", "text/csv"},         {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},   {"mjs", "text/javascript"},
      {"json", "application/json"}, {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},        {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},  {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "text/html";
}

// The policy as (directive, sources) in written order; a repeated directive counts once, as
// browsers read only its first occurrence.
std::vector<std::pair<std::string, std::vector<std::string>>> parse_policy(std::string_view policy) {
  // Works by consuming the text: each round cuts one piece at ";" and splits it into words, the
  // first being the directive and the others its sources. "default-src 'self'; img-src data:"
  // gives two entries with one source each.
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  while (!policy.empty()) {
    const auto semi = policy.find(';');
    // With no ";" left, semi is npos and substr takes all the remaining text; the next line then
    // empties the policy, which ends the loop.
    std::string_view piece = policy.substr(0, semi);
    policy = semi == std::string_view::npos ? std::string_view{} : policy.substr(semi + 1);
    std::vector<std::string> words;
    while (!piece.empty()) {
      const auto start = piece.find_first_not_of(" \t\n\r\f");
      if (start == std::string_view::npos) break;
      piece.remove_prefix(start);
      const auto end = piece.find_first_of(" \t\n\r\f");
      words.emplace_back(piece.substr(0, end));
      piece = end == std::string_view::npos ? std::string_view{} : piece.substr(end);
    }
    // Pieces without words, as after a trailing ";" or between two of them, produce no directive.
    if (words.empty()) continue;
    std::string name = std::move(words.front());
    words.erase(words.begin());
    if (std::ranges::none_of(out, [&](const auto& d) { return d.first == name; })) {
      out.emplace_back(std::move(name), std::move(words));
    }
  }
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> InterfaceAssets::get(std::string_view key) const {
  // The binary search holds only while the table is sorted by key. lower_bound yields the first
  // key not below the wanted one, so equality still has to be tested.
  const auto it = std::ranges::lower_bound(assets_, key, {}, &Asset::key);
  if (it == assets_.end() || it->key != key) return std::nullopt;
  std::vector<std::uint8_t> out(it->size);
  std::uint8_t spare = 0;  // a valid pointer for an empty file
  // Passed in as the buffer's capacity and overwritten with the number of bytes produced. A stream
  // that is too long for the buffer fails in the decoder; one that is too short is caught by
  // comparing the count with the recorded size.
  std::size_t decoded = out.size();
  if (BrotliDecoderDecompress(it->brotli.size(), it->brotli.data(), &decoded,
                              out.empty() ? &spare : out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != out.size()) {
    return std::nullopt;
  }
  return out;
}

std::vector<ScriptHash> InterfaceAssets::script_hashes(std::string_view key) const {
  // The hashes shared by all pages come first and are returned even for a key without a page
  // entry. Only the list is copied; each source text still points into the tables.
  std::vector<ScriptHash> out(hashes_.begin(), hashes_.end());
  const auto page = std::ranges::lower_bound(pages_, key, {}, &PageHashes::key);
  if (page != pages_.end() && page->key == key) out.insert(out.end(), page->hashes.begin(), page->hashes.end());
  return out;
}

std::string request_path_text(std::string_view request_path) {
  // The trailing slash is dropped before decoding, so one written as "%2F" survives this step. "/"
  // becomes empty here and then "index.html".
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string text = core::to_valid_utf8(percent_decode(request_path));
  if (text.empty()) return "index.html";
  if (text.front() == '/') text.erase(0, 1);
  return text;
}

std::string asset_key(std::string_view path_text) {
  // Components are only joined, never interpreted: ".." stays an ordinary name that must match a
  // table key. "a//b\c" becomes "/a/b/c", and a text without components gives "/".
  std::string key = "/";
  while (!path_text.empty()) {
    const auto end = path_text.find_first_of("/\\");
    const auto part = path_text.substr(0, end);
    if (!part.empty()) {
      key += part;
      key += '/';
    }
    path_text = end == std::string_view::npos ? std::string_view{} : path_text.substr(end + 1);
  }
  // Each component added a closing slash, so the last one is removed; the size test keeps the bare
  // "/" whole.
  if (key.size() > 1) key.pop_back();
  return key;
}

std::string_view content_type(std::string_view path_text, std::span<const std::uint8_t> bytes) {
  // SVG is text and may open with "<!--", which the sniffer would report as HTML, so its name
  // decides instead.
  if (!ends_with(path_text, ".svg")) {
    // Bytes go before the name because a fallback may answer another path: when "/missing.js"
    // receives the interface page, its doctype yields "text/html" instead of a script type.
    const auto sniffed = sniff(bytes);
    if (!sniffed.empty() && sniffed != "text/plain") return sniffed;
  }
  return type_of_extension(path_text);
}

std::string page_security_policy(const SecuritySettings& security,
                                 std::span<const ScriptHash> hashes) {
  auto directives = parse_policy(security.content_security_policy);
  // Leaves the policy alone when the directive is marked as unmodified or when no hash of the kind
  // exists, so a directive is never created without a hash to put in it.
  auto extend = [&](std::string_view directive, ScriptHash::Kind kind) {
    if (std::ranges::find(security.csp_keep_unmodified, directive) !=
        security.csp_keep_unmodified.end()) {
      return;
    }
    if (std::ranges::none_of(hashes, [&](const ScriptHash& h) { return h.kind == kind; })) return;
    auto it = std::ranges::find(directives, directive, [](const auto& d) -> std::string_view {
      return d.first;
    });
    // Browsers stop consulting default-src for scripts once script-src exists, and likewise for
    // styles, so a newly created directive also needs the "'self'" added below to keep same-origin
    // files loading.
    if (it == directives.end()) it = directives.emplace(directives.end(), std::string(directive), std::vector<std::string>{});
    auto& sources = it->second;
    if (std::ranges::find(sources, "'self'") == sources.end()) sources.emplace_back("'self'");
    for (const auto& h : hashes) {
      if (h.kind == kind) sources.emplace_back(h.source);
    }
  };
  extend("script-src", ScriptHash::Kind::Script);
  extend("style-src", ScriptHash::Kind::Style);

  std::string out;
  // Rebuilds the text with single blanks and "; " between directives; one without sources is
  // written as its bare name.
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& source : sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

core::Result<ServedAsset> serve_asset(const InterfaceAssets& assets,
                                      const SecuritySettings& security,
                                      std::string_view request_path) {
  const std::string text = request_path_text(request_path);
  // For "/notes" the keys are "/notes", "/notes.html", "/notes/index.html" and "/index.html",
  // tried in that order, so an exact file wins over a page of the same name.
  const std::string candidates[] = {asset_key(text), asset_key(text + ".html"),
                                    asset_key(text + "/index.html"), "/index.html"};
  for (const auto& key : candidates) {
    auto bytes = assets.get(key);
    // A file whose stream fails to decompress is treated like an absent one, and the search moves
    // on to the next key.
    if (!bytes) continue;
    // Braced initialisers run left to right, so the content type is read from the bytes before
    // they are moved into the body. Keep that order if the fields of ServedAsset change.
    ServedAsset served{key, content_type(text, *bytes), std::move(*bytes), std::nullopt};
    // Tests the key that answered, not the requested text, so a page served as a fallback also
    // gets its policy.
    if (ends_with(key, ".html") && !security.content_security_policy.empty()) {
      const std::string page = core::to_valid_utf8(
          std::string_view(reinterpret_cast<const char*>(served.body.data()), served.body.size()));
      served.body.assign(page.begin(), page.end());
      // Looked up by the answering key, because the page's own hashes are stored under it and not
      // under the requested path.
      served.content_security_policy = page_security_policy(security, assets.script_hashes(key));
    }
    return served;
  }
  return core::fail("asset not found: " + text);
}

core::Result<ServedAsset> serve_asset(const InterfaceAssets& assets, std::string_view policy,
                                      std::string_view request_path) {
  // The other settings keep their defaults, so csp_keep_unmodified still applies on this path.
  SecuritySettings security;
  security.content_security_policy = std::string(policy);
  return serve_asset(assets, security, request_path);
}

InterfaceAssets InterfaceAssets::embedded() { return embedded_interface_assets(); }

}  // namespace kavex::config
