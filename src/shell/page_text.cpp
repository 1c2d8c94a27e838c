/*
 * Each function makes one pass over its input and returns a new string, with no shared state.
 * js_string builds on repair_utf8, then quotes, then escapes; escaped_bytes skips the repair, so a
 * log line still shows the original bytes.
 */
#include "shell/page_text.hpp"

#include <fmt/format.h>

#include "core/json_writer.hpp"
#include "core/utf8.hpp"

namespace kavex::shell {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length a sequence starting with `lead` would have; 0 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms, so they count as no lead.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::string repair_utf8(std::string_view text) {
  if (core::is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[i]));
    if (length != 0 && i + length <= text.size() && core::is_valid_utf8(text.substr(i, length))) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.append(kReplacement);
      // Advances one byte, not the whole expected length, so "\xE2A" becomes U+FFFD and then "A"
      // instead of losing the "A".
      ++i;
    }
  }
  return out;
}

std::string js_string(std::string_view text) {
  std::string json;
  core::append_json_string(json, repair_utf8(text));
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      // With the loop's own ++i this passes all three bytes.
      i += 2;
    } else if (json.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      out += json[i];
    }
  }
  return out;
}

std::string escaped_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\\') {
      // Doubling keeps a literal "\x41" in the input distinct from an escaped byte.
      out += "\\\\";
    } else if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += fmt::format("\\x{:02x}", b);
    }
  }
  return out;
}

}  // namespace kavex::shell
