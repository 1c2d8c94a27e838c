// The URL Standard's basic URL parser, cut to the special schemes we request. The state names and
// steps follow the standard's, so that a reader can hold one against the other; the states of
// other schemes (opaque paths, file URLs, state overrides) are not here, since such a URL is
// refused as soon as its scheme is read.

#include "documents/web_url.hpp"

#include <unicode/bytestream.h>
#include <unicode/idna.h>

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/format.h>

namespace kavex::documents {

namespace {

// Turns the text of an http or https URL, absolute or relative to a base, into a WebUrl, and
// writes a WebUrl back out as text. parse_web_url strips the input, then walks it a byte at a time
// through a state machine that fills the result as each part ends. Host text goes through
// parse_host, which decodes and maps names and brings numeric addresses to one written form. A
// failure comes back as a UrlError and the half-filled result is dropped. The ICU mapper is the
// one object shared between calls, built on first need.
constexpr int kEof = -1;

// The parser's own texts, one per kind of failure.
constexpr std::string_view kNoBase = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kBadPort = "invalid port number";
constexpr std::string_view kBadIpv4 = "invalid IPv4 address";
constexpr std::string_view kBadIpv6 = "invalid IPv6 address";
constexpr std::string_view kBadDomainCharacter = "invalid domain character";
constexpr std::string_view kBadIdn = "invalid international domain name";

// The false flag tells callers that the text is malformed, as opposed to a well-formed URL of a
// scheme we refuse.
std::unexpected<UrlError> malformed(std::string_view text) { return std::unexpected(UrlError{false, std::string(text)}); }

// These tests take an int so that kEof can be passed in: -1 falls in none of their ranges, which
// saves callers a separate check for the end.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Valid only after is_hex. Setting bit 0x20 folds case, so 'B' becomes 'b' and gives 11.
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The percent-encode sets, on bytes: every byte of a non-ASCII character is above 0x7E, so
// encoding byte by byte is the standard's UTF-8 percent-encoding.
bool in_c0_set(unsigned char b) { return b < 0x20 || b > 0x7E; }
// '#' is not in this set, so a second '#' inside a fragment stays as written.
bool in_fragment_set(unsigned char b) { return in_c0_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`'; }
bool in_query_set(unsigned char b) { return in_c0_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>'; }
bool in_special_query_set(unsigned char b) { return in_query_set(b) || b == '\''; }
// None of these sets holds '%', so an escape already present in the input passes through and is
// not encoded twice.
bool in_path_set(unsigned char b) {
  return in_query_set(b) || b == '?' || b == '`' || b == '{' || b == '}';
}
// The separators of the authority are encoded here, so a '@' or ':' inside a password cannot end
// it when href() writes it out.
bool in_userinfo_set(unsigned char b) {
  return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') ||
         b == '|';
}

// Appends to `out` either the byte itself or its escape with upper-case digits: a space, 0x20,
// becomes "%20".
template <class InSet>
void percent_encode(std::string& out, unsigned char b, InSet in_set) {
  if (!in_set(b)) {
    out += char(b);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is kept as it is. Decoding is a single pass: "%2541"
    // gives "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && is_hex((unsigned char)text[i + 1]) && is_hex((unsigned char)text[i + 2])) {
      out += char(hex_value((unsigned char)text[i + 1]) * 16 + hex_value((unsigned char)text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Any scheme but https gets 80, which is enough because the parser lets through only http and
// https.
std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// Gives at least one part, so callers may use back() unchecked. Empty labels are kept: "a." gives
// "a" and "". The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// An IPv4 part: decimal, octal after a leading 0, hexadecimal after 0x. Values past 2^32 are
// held at 2^32 + 1, which every caller refuses.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // "0x" with nothing after it leaves no digits and reads as 0. A lone "0" is too short for either
  // prefix and stays decimal.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t kTooLarge = (std::uint64_t{1} << 32) + 1;
  std::uint64_t value = 0;
  for (char ch : part) {
    const int c = (unsigned char)ch;
    int digit;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    else if (radix == 10 && is_digit(c)) digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    else return std::nullopt;
    // Clamping at each digit keeps the product far below 64 bits however long the part is, so a
    // long number cannot wrap round to a small one.
    value = std::min(kTooLarge, value * std::uint64_t(radix) + std::uint64_t(digit));
  }
  return value;
}

// Whether a name is to be read as an IPv4 address: its last label (after one trailing dot) is
// all digits, or a 0x number.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit((unsigned char)c); })) {
    return true;
  }
  return ipv4_number(last).has_value();
}

// Accepts one to four parts, with one trailing dot allowed. Every part but the last is a single
// byte, and the last fills all the bytes that remain.
std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  auto parts = split_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // With n parts the last may take 5 - n bytes. "127.1" has two, so the limit is 2^24; the sum is
  // 1 + (127 << 24), which is 127.0.0.1.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::uint32_t(address);
}

// Takes the text between the brackets. `piece` counts the 16-bit groups filled so far, and
// `compress` remembers where "::" stood, so that the groups after it can be moved to the end.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? int((unsigned char)input[i]) : kEof; };
  if (at(p) == ':') {
    // A single leading colon is refused; only "::" may open an address.
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      // The "::" itself uses up one group, so it stands for at least one zero. A second "::" is
      // refused above, since the split between the two would be ambiguous.
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + unsigned(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex were the first decimal number of an embedded IPv4 address, so
      // step back and read them again as decimal.
      p -= length;
      // The embedded address fills two groups, so it can start no later than group 6.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> v4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const unsigned number = unsigned(at(p) - '0');
          // A number that is already 0 may not take another digit, so "01" is refused here, unlike
          // in a plain IPv4 host where it is octal.
          if (!v4_piece) v4_piece = number;
          else if (*v4_piece == 0) return std::nullopt;
          else v4_piece = *v4_piece * 10 + number;
          if (*v4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a group: "1.2" gives 1 * 0x100 + 2 = 0x0102, and `piece` moves
        // on after the second and the fourth.
        address[piece] = std::uint16_t(address[piece] * 0x100 + *v4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // "1:" ends here as an error. "1::" does not, because its second colon is still to be read
      // by the top of the loop.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece++] = std::uint16_t(value);
  }
  if (compress) {
    // Moves the groups read after "::" to the end, last one first. For "1::2", `piece` is 3 and
    // `compress` 2, so one swap takes the 2 from index 2 to index 7 and leaves zeros between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t a) {
  return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  // Starting at 1 leaves a single zero group written as "0", and the strict comparison below keeps
  // the first of two equal runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The group before the run has already written its own colon, so one more makes "::"; at the
      // start there is none and both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

// Applied to the decoded and mapped name, so '%' here means that an escape was left over after the
// one decoding pass.
bool is_forbidden_domain_byte(unsigned char b) {
  return b <= 0x20 || b == 0x7F || b == '#' || b == '%' || b == '/' || b == ':' || b == '<' || b == '>' || b == '?' ||
         b == '@' || b == '[' || b == '\\' || b == ']' || b == '^' || b == '|';
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = (unsigned char)s[i];
    // The lead byte gives the length; 0 marks a stray continuation byte or a lead byte that no
    // UTF-8 sequence has.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = (unsigned char)s[i + k];
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and values past U+10FFFF. The bytes C0 AF decode to 0x2F,
    // below the 0x80 minimum for two bytes, so they are no second spelling of '/'.
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// Unicode ToASCII with the URL Standard's settings: no hyphen checks and no DNS length checks,
// which ICU reports as errors of their own; anything else it reports is a failure.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // Plain ASCII names only need lower-casing. A label starting with "xn--" still goes to ICU,
  // which checks the encoded form.
  const bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return (unsigned char)c < 0x80; });
  bool punycode = false;
  for (auto label : split_dots(domain)) {
    if (label.size() >= 4 && iequals(label.substr(0, 4), "xn--")) punycode = true;
  }
  std::string result;
  if (ascii && !punycode) {
    result = domain;
    for (char& c : result) c = lower(c);
  } else {
    // Percent-decoding can yield any bytes, so they are checked before ICU sees them.
    if (!is_valid_utf8(domain)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // Built by the first call that needs it; C++ makes this initialisation happen once even with
    // several threads. If it fails, the null stays, and later names that need ICU are refused.
    static const std::unique_ptr<icu::IDNA> idna = [] {
      UErrorCode made = U_ZERO_ERROR;
      std::unique_ptr<icu::IDNA> instance(icu::IDNA::createUTS46Instance(
          UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, made));
      return U_SUCCESS(made) ? std::move(instance) : nullptr;
    }();
    if (!idna) return std::nullopt;
    icu::StringByteSink<std::string> sink(&result);
    icu::IDNAInfo info;
    idna->nameToASCII_UTF8(domain, sink, info, status);
    constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(status) || (info.getErrors() & ~kIgnored) != 0) return std::nullopt;
  }
  // With empty-label errors ignored, a name whose characters all map to nothing gets this far and
  // must still fail.
  if (result.empty()) return std::nullopt;
  return result;
}

core::Result<std::string, UrlError> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return malformed(kBadIpv6);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return malformed(kBadIpv6);
    return serialize_ipv6(*address);
  }
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return malformed(kBadIdn);
  if (std::any_of(ascii->begin(), ascii->end(), [](char c) { return is_forbidden_domain_byte((unsigned char)c); })) {
    return malformed(kBadDomainCharacter);
  }
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return malformed(kBadIpv4);
    return serialize_ipv4(*address);
  }
  return *ascii;
}

// SpecialRelativeOrAuthority, Relative and RelativeSlash are entered only when there is a base, so
// the last two use it without a check.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  PathStart,
  Path,
  Query,
  Fragment,
};

bool ends_authority(int c) { return c == kEof || c == '/' || c == '?' || c == '#' || c == '\\'; }

// Does nothing on an empty path, so "/../x" stays at the root and gives "/x".
void shorten_path(WebUrl& url) {
  if (!url.path.empty()) url.path.pop_back();
}

// '?' begins an empty query and '#' an empty fragment; false for any other character.
bool begin_query_or_fragment(WebUrl& url, int c, State& state) {
  if (c == '?') {
    url.query = "";
    state = State::Query;
    return true;
  }
  if (c == '#') {
    url.fragment = "";
    state = State::Fragment;
    return true;
  }
  return false;
}

void copy_authority(WebUrl& url, const WebUrl& base) {
  url.username = base.username;
  url.password = base.password;
  url.host = base.host;
  url.port = base.port;
}

}  // namespace

std::uint16_t WebUrl::effective_port() const { return port ? *port : default_port(scheme); }

// The port appears only when it is not the default, and an empty query or fragment keeps its '?'
// or '#' because it is present though empty.
std::string WebUrl::href() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += '@';
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  for (const auto& segment : path) out += "/" + segment;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

core::Result<WebUrl, UrlError> parse_web_url(std::string_view raw, const WebUrl* base) {
  // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
  while (!raw.empty() && (unsigned char)raw.front() <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && (unsigned char)raw.back() <= 0x20) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  WebUrl url;
  State state = State::SchemeStart;
  std::string buffer;
  // `inside_brackets` keeps the colons of "[::1]:8080" from starting the port.
  // `password_token_seen` lasts across several '@', so only the first ':' splits name from
  // password.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto at = [&](std::size_t i) { return i < input.size() ? int((unsigned char)input[i]) : kEof; };
  const auto remaining_starts_with = [&](std::size_t p, char c) { return at(p + 1) == c; };

  // A state that does --p hands the same character to the next state. At p == 0 this wraps to the
  // largest value, and the ++p here brings it back to 0.
  for (std::size_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer += lower(char(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(char(c));
        } else if (c == ':') {
          // Text before the first ':' counts as a scheme whatever was meant: "localhost:8080/x" is
          // refused as the unsupported scheme "localhost".
          if (buffer != "http" && buffer != "https") return std::unexpected(UrlError{true, buffer});
          url.scheme = std::move(buffer);
          buffer.clear();
          // With a base of the same scheme, "http:x" is a relative path; without one, x is the
          // host.
          if (base && base->scheme == url.scheme) state = State::SpecialRelativeOrAuthority;
          else state = State::SpecialAuthoritySlashes;
        } else {
          buffer.clear();
          state = State::NoScheme;
          p = std::size_t(-1);  // start over from the first character
        }
        break;

      case State::NoScheme:
        if (!base) return malformed(kNoBase);
        state = State::Relative;
        --p;
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with(p, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::Relative:
        url.scheme = base->scheme;
        if (c == '/' || c == '\\') {
          state = State::RelativeSlash;
        } else {
          copy_authority(url, *base);
          url.path = base->path;
          // An empty reference keeps the base's path and query, "?q" replaces the query, and "#f"
          // keeps it. Anything else drops the query and the last segment, so "c" against "/a/b"
          // gives "/a/c".
          url.query = base->query;
          if (!begin_query_or_fragment(url, c, state) && c != kEof) {
            url.query.reset();
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (c == '/' || c == '\\') {
          // "//host/x" takes only the scheme from the base; user, password, host and port are read
          // anew.
          state = State::SpecialAuthorityIgnoreSlashes;
        } else {
          copy_authority(url, *base);
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with(p, '/')) ++p;
        else --p;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? url.password : url.username, (unsigned char)b, in_userinfo_set);
          }
          buffer.clear();
        } else if (ends_authority(c)) {
          if (at_sign_seen && buffer.empty()) return malformed(kEmptyHost);
          // What was collected since the last '@' is the host and port, not credentials. Go back
          // to its first character, with one more step for the loop's ++p.
          p -= buffer.size() + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += char(c);
        }
        break;

      case State::Host:
        if ((c == ':' && !inside_brackets) || ends_authority(c)) {
          if (buffer.empty()) return malformed(kEmptyHost);
          auto host = parse_host(buffer);
          if (!host) return std::unexpected(host.error());
          url.host = std::move(*host);
          buffer.clear();
          if (c == ':') {
            state = State::Port;
          } else {
            state = State::PathStart;
            --p;
          }
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += char(c);
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer += char(c);
        } else if (ends_authority(c)) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + std::uint32_t(d - '0');
              // Checked after each digit, so the sum cannot overflow. A colon with no digits after
              // it leaves the port absent.
              if (port > 65535) return malformed(kBadPort);
            }
            if (port == default_port(url.scheme)) url.port.reset();
            else url.port = std::uint16_t(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return malformed(kBadPort);
        }
        break;

      case State::PathStart:
        state = State::Path;
        if (c != '/' && c != '\\') --p;
        break;

      case State::Path:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          const bool slash = c == '/' || c == '\\';
          if (is_double_dot(buffer)) {
            shorten_path(url);
            // Dots at the end of a path leave a trailing slash: "/a/b/.." drops "b" and adds an
            // empty segment, giving "/a/". Before another slash nothing is added.
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            url.path.push_back(buffer);
          }
          buffer.clear();
          begin_query_or_fragment(url, c, state);
        } else {
          percent_encode(buffer, (unsigned char)c, in_path_set);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          // The query exists by now, since begin_query_or_fragment sets it on the way into this
          // state.
          for (char b : buffer) percent_encode(*url.query, (unsigned char)b, in_special_query_set);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          buffer += char(c);
        }
        break;

      case State::Fragment:
        if (c != kEof) percent_encode(*url.fragment, (unsigned char)c, in_fragment_set);
        break;
    }
    // Every state that rewinds moves the pointer back; one that does not has read the end.
    if (c == kEof && p == input.size()) break;
  }
  return url;
}

}  // namespace kavex::documents
