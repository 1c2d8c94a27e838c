/*
 * Turns the raw strings and colour numbers of PDF annotations into UTF-8 text and hex colours.
 * String bytes are tested for UTF-8 first, then for a UTF-16 mark, and are otherwise repaired. The
 * functions share no state, so they can be called in any order.
 */
#include "documents/pdf_strings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "documents/text_decoding.hpp"

namespace kavex::documents {

namespace {

// Does no checking: the caller must pass no surrogate and nothing above 0x10FFFF, which the
// pairing checks in decode_utf16be_strict ensure.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::optional<std::string> decode_utf16be_strict(std::string_view units) {
  std::string out;
  out.reserve(units.size());
  const std::size_t n = units.size() / 2;  // a final odd byte is no code unit
  auto unit = [&](std::size_t i) {
    // The unsigned char casts keep bytes above 0x7F from sign-extending into the upper bits.
    return std::uint32_t((unsigned char)units[2 * i]) << 8 | (unsigned char)units[2 * i + 1];
  };
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t u = unit(i);
    if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= n) return std::nullopt;
      const std::uint32_t low = unit(i + 1);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      // Steps past the low half, which the next round would otherwise reject as unpaired.
      ++i;
      continue;
    }
    append_utf8(out, u);
  }
  return out;
}

unsigned channel(std::optional<double> v) {
  // NaN would pass through the clamp, and converting it to unsigned is undefined.
  if (!v || std::isnan(*v)) return 0;
  // 0.5 gives 127.5, hence 127 or "7f".
  return unsigned(std::clamp(*v * 255.0, 0.0, 255.0));  // truncation, not rounding
}

}  // namespace

std::optional<std::string> decode_pdf_string(std::string_view bytes) {
  if (core::is_valid_utf8(bytes)) return std::string(bytes);
  // FE never occurs in valid UTF-8, so the check above cannot claim marked UTF-16.
  if (bytes.size() >= 2 && (unsigned char)bytes[0] == 0xFE && (unsigned char)bytes[1] == 0xFF) {
    return decode_utf16be_strict(bytes.substr(2));
  }
  return decode_utf8_lossy(bytes);
}

std::string strip_markup(std::string_view rich_text) {
  std::string out;
  out.reserve(rich_text.size());
  bool in_tag = false;
  // Byte by byte is character by character here: "<" and ">" never occur inside a UTF-8 sequence.
  for (char c : rich_text) {
    if (c == '<') {
      // A "<" that is never closed drops the rest of the text.
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out += c;
    }
  }
  return std::string(core::trim_unicode_white_space(out));
}

std::string colour_hex(std::span<const std::optional<double>, 3> rgb) {
  return fmt::format("#{:02x}{:02x}{:02x}", channel(rgb[0]), channel(rgb[1]), channel(rgb[2]));
}

}  // namespace kavex::documents
