/*
 * Replaces HTML character references in one left-to-right pass. The decoder copies the text
 * between ampersands and hands what follows each one to the numeric or the named reader; both
 * append the decoded text to the shared output and return how much input they used. A return of 0
 * means nothing was appended, so the ampersand is written as it stood. Output is not read again:
 * "&amp;lt;" ends as "&lt;".
 */
#include "documents/html_entities.hpp"

#include <algorithm>
#include <cstdint>

namespace kavex::documents {

namespace {

// Bounds the prefix search in named: a long run of letters after "&" costs at most 32 lookups
// there.
constexpr std::size_t kLongestName = 32;

// What browsers make of numeric references into the C1 range: the windows-1252 characters.
constexpr char32_t kC1[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                              0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                              0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

const NamedReference* find_name(std::string_view name) {
  const NamedReference* end = kNamedReferences + kNamedReferenceCount;
  // A binary search by byte order, so kNamedReferences must stay sorted by name; an entry out of
  // order may not be found.
  const auto* it = std::lower_bound(kNamedReferences, end, name,
                                    [](const NamedReference& r, std::string_view n) { return r.name < n; });
  return it != end && it->name == name ? it : nullptr;
}

bool is_hex(char c) { return std::isxdigit((unsigned char)c) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A numeric reference at `text` (just past "&#"): the characters it used and the code point.
std::size_t numeric(std::string_view text, std::string& out) {
  const bool hex = !text.empty() && (text[0] == 'x' || text[0] == 'X');
  std::size_t i = hex ? 1 : 0;
  const std::size_t digits_start = i;
  std::uint64_t value = 0;
  while (i < text.size() && (hex ? is_hex(text[i]) : is_digit(text[i]))) {
    const char c = text[i];
    const int digit = is_digit(c) ? c - '0' : (std::tolower((unsigned char)c) - 'a' + 10);
    // Holding the value at 0x110000, one past the last code point, keeps a long run of digits from
    // overflowing and still marks it as out of range.
    value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + std::uint64_t(digit), 0x110000);
    ++i;
  }
  if (i == digits_start) return 0;
  if (i < text.size() && text[i] == ';') ++i;
  char32_t c = char32_t(value);
  // For example "&#150;" is 0x96, which takes kC1[22], U+2013.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) c = 0xFFFD;
  else if (value >= 0x80 && value <= 0x9F) c = kC1[value - 0x80];
  append_utf8(out, c);
  return i;
}

// A named reference at `text` (just past "&"): the characters it used, or 0. The whole name with
// its ";" wins; else the longest legacy name without ";" that starts the text.
std::size_t named(std::string_view text, std::string& out) {
  std::size_t n = 0;
  while (n < text.size() && n < kLongestName && std::isalnum((unsigned char)text[n])) ++n;
  if (n == 0) return 0;
  if (n < text.size() && text[n] == ';') {
    if (const auto* r = find_name(text.substr(0, n + 1))) {
      out += r->text;
      return n + 1;
    }
  }
  // Longest first: if the table has "not" but none of the longer tries, "&notit;" uses three
  // characters and leaves "it;" as text.
  for (std::size_t len = n; len > 0; --len) {
    if (const auto* r = find_name(text.substr(0, len))) {
      out += r->text;
      return len;
    }
  }
  return 0;
}

}  // namespace

std::string decode_character_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    i = amp + 1;
    std::size_t used = 0;
    if (i < text.size() && text[i] == '#') {
      used = numeric(text.substr(i + 1), out);
      // Adds the "#", which numeric did not see. A 0 must stay 0, so that "&" is kept and "#" is
      // copied as text on the next turn.
      if (used) used += 1;
    } else {
      used = named(text.substr(i), out);
    }
    if (used == 0) out += '&';
    i += used;
  }
  return out;
}

}  // namespace kavex::documents
