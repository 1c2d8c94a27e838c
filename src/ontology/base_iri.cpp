/*
 * Turns a file path into a file IRI and checks IRI text character by character. The builder copies
 * what an IRI path may hold, percent-encodes the rest, then passes its result through the checker.
 * Both walk the text with one shared decoder, which does no bounds checks, so each validates the
 * UTF-8 first.
 */
#include "ontology/base_iri.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "core/utf8.hpp"

namespace kavex::ontology {

namespace {

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_unreserved_ascii(unsigned char c) {
  return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool is_sub_delim(unsigned char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      return true;
    default: return false;
  }
}

// The non-ASCII characters an IRI may hold outside its query.
bool is_ucschar(std::uint32_t cp) {
  // The gaps leave out surrogates, the private use area and the noncharacters FDD0 to FDEF.
  if ((cp >= 0xA0 && cp <= 0xD7FF) || (cp >= 0xF900 && cp <= 0xFDCF) || (cp >= 0xFDF0 && cp <= 0xFFEF)) return true;
  if (cp < 0x10000 || cp > 0xEFFFD) return false;
  // Each plane from 1 to 14 up to its last two code points; plane 14 starts at E1000.
  if ((cp & 0xFFFF) > 0xFFFD) return false;
  // 0x1FFFE was refused above, its low half being FFFE; here E0000 to E0FFF go.
  return cp < 0xE0000 || cp >= 0xE1000;
}
bool is_iprivate(std::uint32_t cp) {
  return (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xF0000 && cp <= 0xFFFFD) || (cp >= 0x100000 && cp <= 0x10FFFD);
}

// Decodes the UTF-8 character at `i` (the text is known to be valid) and moves past it.
std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
  // `i` must stand on a first byte. For C3 A9, `extra` is 1 and `cp` starts at 3; the loop gives
  // (3 << 6) | 0x29 = 0xE9.
  const auto b = static_cast<unsigned char>(text[i]);
  int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  std::uint32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  ++i;
  for (; extra > 0; --extra, ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return cp;
}

}  // namespace

core::Result<std::string> file_base_iri(std::string_view absolute_path) {
  if (!core::is_valid_utf8(absolute_path)) return core::fail("Invalid base IRI: the path is not valid UTF-8");
  std::string iri = "file://";
  iri.reserve(iri.size() + absolute_path.size());
  for (std::size_t i = 0; i < absolute_path.size();) {
    const std::size_t start = i;
    const auto c = static_cast<unsigned char>(absolute_path[i]);
    if (c < 0x80) {
      ++i;
      // "?", "#" and "%" are not listed, so they are escaped: a file name cannot open a query or
      // fragment, and "%41" in a name becomes "%2541".
      if (c == '/' || c == ':' || c == '@' || is_unreserved_ascii(c) || is_sub_delim(c)) iri.push_back(char(c));
      else iri += fmt::format("%{:02X}", c);
      continue;
    }
    const std::uint32_t cp = next_code_point(absolute_path, i);
    if (is_ucschar(cp)) {
      iri.append(absolute_path.substr(start, i - start));
    } else {
      // Every byte of the character is escaped: U+E000 becomes "%EE%80%80".
      for (std::size_t k = start; k < i; ++k) iri += fmt::format("%{:02X}", static_cast<unsigned char>(absolute_path[k]));
    }
  }
  if (auto fault = iri_fault(iri)) return core::fail("Invalid base IRI: " + *fault);
  return iri;
}

// Answers the first fault found, or nothing when the text passes. Byte offsets count from 0.
std::optional<std::string> iri_fault(std::string_view iri) {
  if (!core::is_valid_utf8(iri)) return "not valid UTF-8";
  const auto colon = iri.find(':');
  // Empty text has no colon, so `iri[0]` is not reached.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(static_cast<unsigned char>(iri[0]))) {
    return "no scheme";
  }
  for (std::size_t i = 1; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(iri[i]);
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
      return fmt::format("invalid character in scheme at byte {}", i);
    }
  }
  bool in_query = false, in_fragment = false;
  for (std::size_t i = colon + 1; i < iri.size();) {
    const std::size_t at = i;
    const auto c = static_cast<unsigned char>(iri[i]);
    if (c == '%') {
      // The length test comes first, so a "%4" ending the text is refused without reading past it.
      if (i + 2 >= iri.size() || !is_hex(static_cast<unsigned char>(iri[i + 1])) ||
          !is_hex(static_cast<unsigned char>(iri[i + 2]))) {
        return fmt::format("invalid percent-encoding at byte {}", at);
      }
      i += 3;
      continue;
    }
    if (c < 0x80) {
      ++i;
      if (c == '#') {
        if (in_fragment) return fmt::format("second fragment at byte {}", at);
        in_fragment = true;
        continue;
      }
      // After "#", a "?" is plain fragment text and falls through to the list below.
      if (c == '?' && !in_fragment) {
        in_query = true;
        continue;
      }
      if (is_unreserved_ascii(c) || is_sub_delim(c) || c == ':' || c == '@' || c == '/' || c == '?' || c == '[' ||
          c == ']') {
        continue;
      }
      return fmt::format("invalid character U+{:04X} at byte {}", c, at);
    }
    const std::uint32_t cp = next_code_point(iri, i);
    // `in_query` stays set after "#", hence the second flag: private characters pass only between
    // "?" and "#".
    if (is_ucschar(cp) || (in_query && !in_fragment && is_iprivate(cp))) continue;
    return fmt::format("invalid character U+{:04X} at byte {}", cp, at);
  }
  return std::nullopt;
}

}  // namespace kavex::ontology
