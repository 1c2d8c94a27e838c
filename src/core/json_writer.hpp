#pragma once
// A compact JSON writer that keeps keys in the order they are written. Records go to the interface
// with their fields in declared order, every key present, which a sorting object would not keep.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavex::core {

class JsonWriter {
 public:
  JsonWriter() = default;
  explicit JsonWriter(std::string& out) : out_(&out) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // The next value belongs to `name`; a comma is written where one is due.
  JsonWriter& key(std::string_view name);

  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
  JsonWriter& value(double number);  // a non-finite number has no JSON form: null
  JsonWriter& value(std::int64_t number);
  JsonWriter& value(std::int32_t number) { return value(std::int64_t(number)); }
  JsonWriter& value(std::uint64_t number);
  JsonWriter& value(bool flag);
  JsonWriter& null();
  // Inserts text that is already JSON, as one value.
  JsonWriter& raw(std::string_view json);

  template <class T>
  JsonWriter& value(const std::optional<T>& maybe) {
    return maybe ? value(*maybe) : null();
  }
  template <class T>
  JsonWriter& field(std::string_view name, const T& v) {
    key(name);
    return value(v);
  }

  const std::string& str() const { return *out_; }
  std::string take() { return std::move(*out_); }

 private:
  void separate();

  std::string own_;
  std::string* out_ = &own_;
  bool need_comma_ = false;
};

// Appends `text` as a JSON string literal: quotes, backslashes and control characters escaped,
// everything else (non-ASCII included) written as it is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace kavex::core
