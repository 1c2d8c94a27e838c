/*
 * Trims white space by decoding code points with ICU's macros, forwards at the front and backwards
 * at the end. Results are views into the caller's text, which must outlive them.
 */
#include "core/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace kavex::core {

namespace {

// The end of `text` once trailing white space after `begin` is dropped.
int32_t white_space_end(const uint8_t* p, int32_t begin, int32_t end) {
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(p, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    // Moved only after the test, so the character that stops the loop is kept whole.
    end = prev;
  }
  return end;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = int32_t(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(p, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  // For text that is all white space begin equals length already, and the view is empty.
  const int32_t end = white_space_end(p, begin, length);
  return text.substr(std::size_t(begin), std::size_t(end - begin));
}

std::string_view trim_end_unicode_white_space(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  return text.substr(0, std::size_t(white_space_end(p, 0, int32_t(text.size()))));
}

}  // namespace kavex::core
