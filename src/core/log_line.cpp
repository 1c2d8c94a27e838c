/*
 * Turns outside text into something that fits on one log line, and writes finished lines to a
 * stream. The formatting templates in the header escape each text argument here, then print_line
 * hands the result to write_line.
 */
#include "core/log_line.hpp"

namespace kavex::core {

namespace {

void append_escape(std::string& out, unsigned code) {
  switch (code) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: out += fmt::format("\\u{:04x}", code); return;
  }
}

}  // namespace

std::string escape_log_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    if (byte < 0x20 || byte == 0x7f) {
      append_escape(out, byte);
      continue;
    }
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8; U+0085 is a line break to some readers.
    if (byte == 0xc2 && i + 1 < value.size()) {
      const auto next = static_cast<unsigned char>(value[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        append_escape(out, next);
        // Steps over the second byte, which would otherwise be copied after its escape.
        ++i;
        continue;
      }
    }
    out.push_back(char(byte));
  }
  return out;
}

namespace log_detail {

void write_line(std::FILE* stream, std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace log_detail

}  // namespace kavex::core
