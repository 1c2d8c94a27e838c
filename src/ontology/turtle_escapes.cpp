#include "ontology/turtle_escapes.hpp"

#include <charconv>

namespace kavex::ontology {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::uint32_t value_of(std::string_view digits) {
  std::uint32_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);  // 8 digits fit
  return value;
}

// The three bytes UTF-8's pattern gives a code point of U+0800..U+FFFF.
std::string three_bytes(std::uint32_t value) {
  return {char(0xE0 | (value >> 12)), char(0x80 | ((value >> 6) & 0x3F)), char(0x80 | (value & 0x3F))};
}

}  // namespace

void BadEscapeFinder::feed(std::string_view piece) {
  for (const char c : piece) {
    if (found_) return;
    step(c);
    // No escape holds a line end, so an escape found is on the line counted so far.
    if (c == '\n') {
      if (!after_cr_) ++line_;
      after_cr_ = false;
    } else {
      if (c == '\r') ++line_;
      after_cr_ = c == '\r';
    }
  }
}

void BadEscapeFinder::step(char c) {
  switch (where_) {
    case Where::Text: in_text(c); return;
    case Where::Comment:
      if (c == '\n' || c == '\r') where_ = Where::Text;
      return;
    case Where::Iri:
      if (c == '>') {
        where_ = Where::Text;
      } else if (c == '\\') {
        escaped_from_ = Where::Iri;
        where_ = Where::AfterBackslash;
      }
      return;
    case Where::String: in_string(c); return;
    case Where::AfterBackslash:
      if (c == 'u' || c == 'U') {
        hex_ = {'\\', c};
        hex_digits_ = c == 'u' ? 4 : 8;
        where_ = Where::Hex;
      } else {
        where_ = escaped_from_;  // a one-character escape such as \" or \n
      }
      return;
    case Where::Hex:
      if (!is_hex_digit(c)) {
        // Not an escape after all (the reader reports that itself): `c` belongs to the string.
        where_ = escaped_from_;
        step(c);
        return;
      }
      hex_ += c;
      if (hex_.size() < 2 + hex_digits_) return;
      where_ = escaped_from_;
      if (const auto value = value_of(std::string_view(hex_).substr(2)); value >= 0xD800 && value <= 0xDFFF) {
        found_ = Found{line_, hex_, three_bytes(value)};
      }
      return;
  }
}

void BadEscapeFinder::in_text(char c) {
  if (text_backslash_) {  // a local name's escape, such as ex:a\#b: no comment begins there
    text_backslash_ = false;
    return;
  }
  if (quotes_run_ > 0) {
    if (c == quote_) {
      if (++quotes_run_ == 3) {
        quotes_run_ = 0;
        long_string_ = true;
        where_ = Where::String;
      }
      return;
    }
    const bool opened = quotes_run_ == 1;  // two quotes were an empty string, now closed
    quotes_run_ = 0;
    if (opened) {
      long_string_ = false;
      where_ = Where::String;
      in_string(c);
      return;
    }
  }
  switch (c) {
    case '#': where_ = Where::Comment; return;
    case '<': where_ = Where::Iri; return;
    case '"':
    case '\'':
      quote_ = c;
      quotes_run_ = 1;
      return;
    case '\\': text_backslash_ = true; return;
    default: return;
  }
}

void BadEscapeFinder::in_string(char c) {
  if (c == quote_) {
    if (!long_string_ || ++quotes_run_ == 3) {
      quotes_run_ = 0;
      where_ = Where::Text;
    }
    return;
  }
  quotes_run_ = 0;
  if (c == '\\') {
    escaped_from_ = Where::String;
    where_ = Where::AfterBackslash;
  }
}

}  // namespace kavex::ontology
