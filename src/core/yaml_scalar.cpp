#include "core/yaml_scalar.hpp"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace kavex::core {

void append_yaml_double_quoted(std::string& out, std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = int32_t(text.size());
  out += '"';
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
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
      out += "\xEF\xBF\xBD";
    } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      out += fmt::format("\\x{:02X}", unsigned(c));
    } else if (c == 0xFEFF || c == 0xFFFE || c == 0xFFFF) {
      out += fmt::format("\\u{:04X}", unsigned(c));
    } else {
      out.append(text.substr(std::size_t(start), std::size_t(i - start)));
    }
  }
  out += '"';
}

}  // namespace kavex::core
