/*
 * Appends JSON text piece by piece to one string, either the writer's own or the caller's. A
 * single flag, need_comma_, carries the state between calls: values, keys and opening brackets go
 * through separate(), which writes a comma if one is due. There is no stack of open brackets, so
 * the caller must pair every begin with its end and follow every key with one value.
 */
#include "core/json_writer.hpp"

#include <charconv>
#include <cmath>

namespace kavex::core {

// Copies unescaped stretches whole: for a"b it appends a, then the escaped quote, then b after the
// loop.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the current run of bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up compare above 0x20 and UTF-8 sequences pass through.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void JsonWriter::separate() {
  if (need_comma_) out_->push_back(',');
  need_comma_ = true;
}

JsonWriter& JsonWriter::begin_object() {
  separate();
  out_->push_back('{');
  need_comma_ = false;
  return *this;
}

// No comma is due before a closing bracket, even after an empty body. Setting the flag makes
// whatever follows the closed object start with one.
JsonWriter& JsonWriter::end_object() {
  out_->push_back('}');
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  separate();
  out_->push_back('[');
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_->push_back(']');
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  append_json_string(*out_, name);
  out_->push_back(':');
  // The value after the colon must not bring a comma of its own; writing it sets the flag again.
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  separate();
  append_json_string(*out_, text);
  return *this;
}

JsonWriter& JsonWriter::value(double number) {
  // Must come before separate(), since null() calls it too and a second call would write a second
  // comma.
  if (!std::isfinite(number)) return null();
  separate();
  char buf[32];
  // Shortest text that reads back to the same double.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number);
  std::string_view digits(buf, std::size_t(end - buf));
  out_->append(digits);
  // Keep a float recognisable as one: 200 is written 200.0.
  if (digits.find_first_of(".eEn") == std::string_view::npos) out_->append(".0");
  return *this;
}

JsonWriter& JsonWriter::value(std::int64_t number) {
  separate();
  // Enough for the longest 64-bit value, 20 characters with its sign.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number);
  out_->append(buf, std::size_t(end - buf));
  return *this;
}

JsonWriter& JsonWriter::value(std::uint64_t number) {
  separate();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number);
  out_->append(buf, std::size_t(end - buf));
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
  separate();
  out_->append(flag ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_->append("null");
  return *this;
}

// The text is not checked; empty text would leave a comma or colon with no value behind it.
JsonWriter& JsonWriter::raw(std::string_view json) {
  separate();
  out_->append(json);
  return *this;
}

}  // namespace kavex::core
