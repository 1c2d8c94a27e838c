/*
 * Helps write text as YAML scalars. One function tells whether a text left unquoted could be read
 * as a null, boolean, number or date, one whether it holds nothing but blanks and line breaks, and
 * one writes it in double quotes. The first tries a word list, then the number and timestamp
 * patterns, and accepts what either YAML 1.1 or 1.2 would take for another type.
 */
#include "core/yaml_scalar.hpp"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace kavex::core {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips a run of characters that `allowed` accepts; answers how many there were.
template <class Allowed>
std::size_t skip(std::string_view s, std::size_t& i, Allowed allowed) {
  // The index moves even when the caller then rejects the match, so is_number_body resets it
  // before trying the next prefix.
  const std::size_t start = i;
  while (i < s.size() && allowed(s[i])) ++i;
  return i - start;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The unsigned part of a number of either version: prefixed integers, digit runs with
// underscores, base 60 (1:30, 1:30.5), and floats whose fraction or exponent may stand alone
// ("1.", ".5", "1.2.3" and "e5" are numbers to some 1.1 readers).
bool is_number_body(std::string_view u) {
  // Requires a character after the prefix: a bare "0x" falls through and fails below, where the
  // digit run stops at the x.
  if (u.size() > 2 && u[0] == '0') {
    std::size_t i = 2;
    const auto binary = [](char c) { return c == '0' || c == '1' || c == '_'; };
    const auto octal = [](char c) { return (c >= '0' && c <= '7') || c == '_'; };
    const auto hex = [](char c) {
      return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '_';
    };
    if (u[1] == 'b' && skip(u, i, binary) > 0 && i == u.size()) return true;
    i = 2;
    if (u[1] == 'o' && skip(u, i, octal) > 0 && i == u.size()) return true;
    i = 2;
    if (u[1] == 'x' && skip(u, i, hex) > 0 && i == u.size()) return true;
  }
  if (equals_ignoring_ascii_case(u, ".inf") || equals_ignoring_ascii_case(u, ".nan")) return true;
  const auto digit_or_underscore = [](char c) { return is_digit(c) || c == '_'; };
  std::size_t i = 0;
  // The run must start with a digit: "1_000" is a whole part, "_1" is not.
  const bool whole = i < u.size() && is_digit(u[i]) && skip(u, i, digit_or_underscore) > 0;
  if (whole) {  // base 60: groups of one or two digits after colons
    while (i + 1 < u.size() && u[i] == ':' && is_digit(u[i + 1])) {
      ++i;
      // "1:30" passes, "1:300" has a group of three digits and is no number.
      if (skip(u, i, is_digit) > 2) return false;
    }
  }
  bool fraction = false;
  if (i < u.size() && u[i] == '.') {
    ++i;
    fraction = true;
    // The count is ignored because "1." is a number too. Accepting further dots lets "1.2.3"
    // through in one run.
    skip(u, i, [](char c) { return is_digit(c) || c == '_' || c == '.'; });
  }
  bool exponent = false;
  if (i < u.size() && (u[i] == 'e' || u[i] == 'E')) {
    // A separate index looks past the optional sign; "1e+3" moves on to the end, "1e" has no
    // digits and is rejected.
    std::size_t j = i + 1;
    if (j < u.size() && (u[j] == '+' || u[j] == '-')) ++j;
    if (skip(u, j, is_digit) == 0) return false;
    i = j;
    exponent = true;
  }
  // The whole text must be used up, so "12abc", which stops at index 2, is a string. The second
  // condition rejects the empty remainder of a lone sign.
  return i == u.size() && (whole || fraction || exponent);
}

// 2024-05-01, 2024-5-1, 2001-12-14t21:59:43.10-05:00, 2001-12-14 21:59:43.10 -5.
bool is_timestamp(std::string_view s) {
  std::size_t i = 0;
  // The end is checked before s[i++] reads the hyphen and steps over it. In "2024-05-01" the month
  // then starts at 5 and the day at 8.
  if (skip(s, i, is_digit) != 4 || i == s.size() || s[i++] != '-') return false;
  const std::size_t month = skip(s, i, is_digit);
  if (month == 0 || month > 2 || i == s.size() || s[i++] != '-') return false;
  const std::size_t day = skip(s, i, is_digit);
  if (day == 0 || day > 2) return false;
  if (i == s.size()) return true;
  if (s[i] != 'T' && s[i] != 't' && s[i] != ' ' && s[i] != '\t') return false;
  // The time part is checked by its characters, not its structure, so "2024-05-01 12:00" counts
  // and "2024-05-01 noon" does not.
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i]) && std::string_view("Tt \t:.+-Z").find(s[i]) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

bool yaml_plain_resolves_to_non_string(std::string_view text) {
  // Words such as "yes" and "off", the merge key "<<" and "=" are special to 1.1 readers. The
  // comparison is exact, so "nULL" is not among them.
  static constexpr std::string_view kWords[] = {
      "~",    "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE", "y",  "Y",
      "yes",  "Yes",  "YES",  "n",    "N",    "no",   "No",   "NO",    "on",    "On",    "ON", "off",
      "Off",  "OFF",  "<<",   "="};
  // An empty plain scalar reads as null.
  if (text.empty()) return true;
  for (auto w : kWords) {
    if (text == w) return true;
  }
  std::string_view unsigned_part = text;
  // The sign is dropped for the number test alone: "-1.5" is tried as "1.5", while a date takes no
  // sign.
  if (unsigned_part[0] == '+' || unsigned_part[0] == '-') unsigned_part.remove_prefix(1);
  return is_number_body(unsigned_part) || is_timestamp(text);
}

bool yaml_blank_lines_only(std::string_view text) {
  return text.find_first_not_of(" \t\n") == std::string_view::npos;
}

void append_yaml_double_quoted(std::string& out, std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = int32_t(text.size());
  out += '"';
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    // Moves i past the character, so each continue goes straight on to the next one; start keeps
    // its first byte for the copy below.
    U8_NEXT(s, i, length, c);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case 0x00: out += "\\0"; continue;
      case 0x07: out += "\\a"; continue;
      case 0x08: out += "\\b"; continue;
      case 0x09: out += "\\t"; continue;
      case 0x0A: out += "\\n"; continue;
      case 0x0B: out += "\\v"; continue;
      case 0x0C: out += "\\f"; continue;
      case 0x0D: out += "\\r"; continue;
      case 0x1B: out += "\\e"; continue;
      case 0x85: out += "\\N"; continue;
      case 0x2028: out += "\\L"; continue;
      case 0x2029: out += "\\P"; continue;
      default: break;
    }
    if (c < 0) {
      // The macro gives a negative value for ill-formed bytes, and U+FFFD is written in their
      // place.
      out += "\xEF\xBF\xBD";
    } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      // Control characters without a short escape: U+007F becomes \x7F.
      out += fmt::format("\\x{:02X}", unsigned(c));
    } else if (c == 0xFEFF || c == 0xFFFE || c == 0xFFFF) {
      out += fmt::format("\\u{:04X}", unsigned(c));
    } else {
      // Copies the original bytes, so other characters, non-ASCII included, stay readable.
      out.append(text.substr(std::size_t(start), std::size_t(i - start)));
    }
  }
  out += '"';
}

}  // namespace kavex::core
