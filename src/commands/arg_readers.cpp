/*
 * Turns JSON command arguments into typed values, or into a one-line reason for refusing them. A
 * record reader passes its shape to read_record, which matches keys or positions to the table in
 * kFieldReaders; each entry's set_field calls read_held, which deals with null for optional
 * members and leaves the rest to read_plain and the basic readers. The first refusal stops the
 * reading and travels up as the error, worded by the invalid_* helpers through describe_found.
 * Nothing is kept between calls.
 */
#include "commands/arg_readers.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <span>
#include <tuple>
#include <type_traits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace kavex::commands {

namespace {

// For a value of the wrong kind: a text where a flag belongs gives: invalid type: string "x",
// expected a boolean.
std::unexpected<std::string> invalid_type(const Json& found, std::string_view what) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", describe_found(found), what));
}

// For a value of the right kind that cannot be accepted: 300 as a byte gives: invalid value:
// integer `300`, expected u8.
std::unexpected<std::string> invalid_value(const Json& found, std::string_view what) {
  return std::unexpected(fmt::format("invalid value: {}, expected {}", describe_found(found), what));
}

std::unexpected<std::string> invalid_length(std::size_t n, std::string_view what) {
  return std::unexpected(fmt::format("invalid length {}, expected {}", n, what));
}

// Shortest digits that read back to the same double, laid out as a JSON writer shows a float:
// plain up to 16 integer digits and down to 0.0000d, an exponent beyond, and always a '.' or an
// 'e' so that 2.0 does not read as the integer 2.
std::string float_text(double x) {
  // NaN and the infinities have no digits or exponent, which the steps below rely on, so they
  // leave first.
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision argument to_chars gives the shortest digits that read back to the same
  // double; 64 bytes is ample for that form.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view text(buf, std::size_t(end - buf));  // "-d.ddde+XX"
  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  // Dropping the point leaves the bare digits: 1.2345e+02 becomes 12345 with exponent 2.
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  // from_chars accepts a leading minus but not a plus.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = int(digits.size());
  // For 123.45 the digits are 12345, kk is 3 and k is -2: the point falls after the third digit.
  const int kk = exponent + 1;  // 10^(kk-1) <= |x| < 10^kk
  const int k = kk - length;    // |x| = digits * 10^k
  if (k >= 0 && kk <= 16) {
    // A whole number: 1200 has digits 12, kk 4 and k 2, so two zeros are added, giving 1200.0.
    // Zero comes here too, as 0.0.
    out += digits;
    out.append(std::size_t(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // Here k is negative, so kk is less than the number of digits and at least one is left after
    // the point: 123.45.
    out.append(digits, 0, std::size_t(kk));
    out.push_back('.');
    out.append(digits, std::size_t(kk));
  } else if (kk > -5 && kk <= 0) {
    // Below 1: 0.0012 has digits 12 and kk -2, so two zeros follow the point. The smallest kk
    // taken here is -4, as in 0.00001.
    out += "0.";
    out.append(std::size_t(-kk), '0');
    out += digits;
  } else {
    // Very large or small: 1e16 has kk 17 and stays 1e16, with no point after a single digit,
    // while 1.5e300 keeps its point. The exponent is written without a plus or padding.
    out.push_back(digits.front());
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

// Escapes what would otherwise make the reason ambiguous or span lines; other text stays as sent.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // As unsigned, the bytes of multi-byte UTF-8 characters are 0x80 or more and pass through
    // unchanged; as a signed char they could look like control characters.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

// Both integer forms of Json count: a parsed non-negative integer is unsigned, a built one may be
// signed. A fraction, or an integer too large for 64 bits (parsed as a float), is a wrong type.
template <class Int>
ArgResult<Int> read_integer(const Json& value, std::string_view what) {
  // Tested first because is_number_integer is true for unsigned values as well, and one above the
  // signed 64-bit range would not survive the signed read below.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // std::in_range compares correctly across signedness and width, so 3000000000 is refused for
    // i32 rather than wrapped. In the signed branch the same test refuses -1 for u64.
    if (!std::in_range<Int>(n)) return invalid_value(value, what);
    return Int(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (!std::in_range<Int>(n)) return invalid_value(value, what);
    return Int(n);
  }
  // Even 2.0 ends here, since it is held as a float; the reason then shows `2.0`, not `2`.
  return invalid_type(value, what);
}

// All or nothing: one value that is not a string refuses the whole map, and the reason does not
// name its key.
ArgResult<std::map<std::string, std::string>> read_text_map(const Json& value) {
  if (!value.is_object()) return invalid_type(value, "a map");
  std::map<std::string, std::string> map;
  for (const auto& [key, text] : value.get_ref<const Json::object_t&>()) {
    if (!text.is_string()) return invalid_type(text, "a string");
    map.emplace(key, text.get_ref<const std::string&>());
  }
  return map;
}

// The reader of each held type; optional types take null as none around the reader of the type
// they hold.
template <class T>
ArgResult<T> read_plain(const Json& value);
// The template above has no body, so a record field of a type without a specialisation here does
// not build. A new field type needs one added.
template <>
ArgResult<std::string> read_plain(const Json& value) {
  return read_text(value);
}
template <>
ArgResult<double> read_plain(const Json& value) {
  return read_number(value);
}
template <>
ArgResult<bool> read_plain(const Json& value) {
  return read_flag(value);
}
template <>
ArgResult<std::int32_t> read_plain(const Json& value) {
  return read_integer<std::int32_t>(value, "i32");
}
template <>
ArgResult<std::int64_t> read_plain(const Json& value) {
  return read_integer<std::int64_t>(value, "i64");
}
template <>
ArgResult<std::uint64_t> read_plain(const Json& value) {
  return read_integer<std::uint64_t>(value, "u64");
}
template <>
ArgResult<std::vector<std::string>> read_plain(const Json& value) {
  return read_text_list(value);
}
template <>
ArgResult<std::map<std::string, std::string>> read_plain(const Json& value) {
  return read_text_map(value);
}
template <>
ArgResult<database::OntologyLayout> read_plain(const Json& value) {
  return read_ontology_layout(value);
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Only an optional type accepts null. For any other, null goes on to read_plain and is refused
// there as a wrong type.
template <class T>
ArgResult<T> read_held(const Json& value) {
  // Decided at compile time, because T::value_type below need not exist for a type that is not
  // optional.
  if constexpr (IsOptional<T>::value) {
    if (value.is_null()) return T{};
    auto held = read_plain<typename T::value_type>(value);
    if (!held) return std::unexpected(std::move(held.error()));
    return T(std::move(*held));
  } else {
    return read_plain<T>(value);
  }
}

// ---- records, read by their field tables ----

// Reads one field's value into the record; the reason when refused.
template <class Record>
using FieldSetter = std::optional<std::string> (*)(const Json&, Record&);

// An empty result means success; a text is the reason for refusal, and the member then keeps the
// value it had.
template <class Record, std::size_t I>
std::optional<std::string> set_field(const Json& value, Record& record) {
  constexpr auto& field = std::get<I>(database::RecordFields<Record>::fields);
  // The type to read comes from the field table, so the table and the record's member cannot drift
  // apart unnoticed.
  auto held = read_held<typename std::remove_cvref_t<decltype(field)>::type>(value);
  if (!held) return std::move(held.error());
  record.*field.member = std::move(*held);
  return std::nullopt;
}

// Hides the field's index and type behind a function pointer, so that read_record can walk the
// fields in an ordinary loop.
template <class Record>
struct FieldReader {
  std::string_view key;
  bool required;  // else a left-out key keeps the member's initial value: none, or a default
  FieldSetter<Record> set;
};

// The record's field table as readers: record order, also the positional order.
template <class Record>
constexpr auto kFieldReaders = []<std::size_t... I>(std::index_sequence<I...>) {
  // One entry is made for each index, each with its own instance of set_field; the table is built
  // at compile time.
  constexpr auto& fields = database::RecordFields<Record>::fields;
  return std::array<FieldReader<Record>, sizeof...(I)>{
      FieldReader<Record>{std::get<I>(fields).key, std::get<I>(fields).required(), &set_field<Record, I>}...};
}(std::make_index_sequence<database::field_count<Record>()>{});

template <class Record>
struct RecordShape {
  std::string_view name;
  // A view, not a copy: it points into kFieldReaders, which lives as long as the program.
  std::span<const FieldReader<Record>> fields;  // record order, also the positional order
  std::size_t min_elements;               // of the positional form
};

// Accepts an object by field name or an array by position, and refuses anything else. A record is
// returned only when every value was accepted, never half filled.
template <class Record>
ArgResult<Record> read_record(const Json& value, const RecordShape<Record>& shape) {
  const auto& fields = shape.fields;
  // Value-initialised, so a field that is left out already holds its default.
  Record record{};
  if (value.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    // Json's std::map gives its keys in ascending byte order; a repeated key was kept once.
    for (const auto& [key, field_value] : value.get_ref<const Json::object_t&>()) {
      // A key that matches no field falls out of this loop and is ignored.
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != key) continue;
        if (auto refused = fields[i].set(field_value, record)) {
          return std::unexpected(std::move(*refused));
        }
        seen[i] = true;
        break;
      }
    }
    // Runs after all given values are read, so a bad value is reported before a missing field.
    // Among missing fields the first in record order is named.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) {
        return std::unexpected(fmt::format("missing field `{}`", fields[i].key));
      }
    }
    return record;
  }
  if (value.is_array()) {
    const std::size_t n = value.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // With min_elements 2, an array of one element is refused at i = 1, while an array of two
      // stops here and leaves the rest at their defaults. The message names the full field count,
      // not the minimum.
      if (i >= n) {
        if (i < shape.min_elements) {
          return invalid_length(n, fmt::format("struct {} with {} elements", shape.name,
                                               fields.size()));
        }
        break;  // the fields left off keep their defaults
      }
      if (auto refused = fields[i].set(value[i], record)) return std::unexpected(std::move(*refused));
    }
    // Judged last, so a bad element among the known fields is reported before the excess length.
    if (n > fields.size()) return invalid_length(n, "fewer elements in array");
    return record;
  }
  return invalid_type(value, fmt::format("struct {}", shape.name));
}

// The shape a record is read by: its name and fields from its table. `min_elements` is how many
// leading elements the positional form needs; all of them unless the tail is defaulted.
template <class Record>
constexpr RecordShape<Record> record_shape(std::size_t min_elements = kFieldReaders<Record>.size()) {
  return {database::RecordFields<Record>::name, kFieldReaders<Record>, min_elements};
}

}  // namespace

// Scalars are described with their value, containers only by kind, so a reason does not repeat a
// whole list or object.
std::string describe_found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:  // a failed parse's placeholder; never a real argument
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string:
      return "string " + quoted_text(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
  }
  // The switch handles every kind of Json value and each case returns.
  std::unreachable();
}

ArgResult<std::string> read_text(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get_ref<const std::string&>();
}

ArgResult<std::optional<std::string>> read_optional_text(const Json& value) {
  return read_held<std::optional<std::string>>(value);
}

ArgResult<bool> read_flag(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

ArgResult<std::optional<bool>> read_optional_flag(const Json& value) {
  return read_held<std::optional<bool>>(value);
}

// Integers are accepted, so 1 is read as 1.0; those beyond 2^53 may be rounded to the nearest
// double.
ArgResult<double> read_number(const Json& value) {
  if (value.is_number_unsigned()) return double(value.get<std::uint64_t>());
  if (value.is_number_integer()) return double(value.get<std::int64_t>());
  if (value.is_number_float()) return value.get<double>();
  return invalid_type(value, "f64");
}

ArgResult<std::optional<std::int32_t>> read_optional_i32(const Json& value) {
  return read_held<std::optional<std::int32_t>>(value);
}

// Stops at the first element that is not a string; its reason carries no index, unlike that of
// read_node_positions.
ArgResult<std::vector<std::string>> read_text_list(const Json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<std::string> list;
  list.reserve(value.size());
  for (const auto& element : value) {
    auto text = read_text(element);
    if (!text) return std::unexpected(std::move(text.error()));
    list.push_back(std::move(*text));
  }
  return list;
}

ArgResult<std::vector<std::uint8_t>> read_byte_list(const Json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (const auto& element : value) {
    // Each element must lie between 0 and 255: 256 is refused as an invalid value, 1.5 as an
    // invalid type.
    auto byte = read_integer<std::uint8_t>(element, "u8");
    if (!byte) return std::unexpected(std::move(byte.error()));
    bytes.push_back(*byte);
  }
  return bytes;
}

// With no explicit minimum the positional form needs every field, the optional ones too, where
// null stands for none. In the named form those may be left out.
ArgResult<database::CreateNodeInput> read_create_node_input(const Json& value) {
  return read_record(value, record_shape<database::CreateNodeInput>());
}

ArgResult<database::CreateEdgeInput> read_create_edge_input(const Json& value) {
  return read_record(value, record_shape<database::CreateEdgeInput>());
}

ArgResult<database::CreateWorkspaceInput> read_create_workspace_input(const Json& value) {
  return read_record(value, record_shape<database::CreateWorkspaceInput>());
}

ArgResult<database::CreateStorylineInput> read_create_storyline_input(const Json& value) {
  return read_record(value, record_shape<database::CreateStorylineInput>());
}

ArgResult<themes::CreateThemeInput> read_create_theme_input(const Json& value) {
  return read_record(value, record_shape<themes::CreateThemeInput>());
}

ArgResult<themes::UpdateThemeInput> read_update_theme_input(const Json& value) {
  return read_record(value, record_shape<themes::UpdateThemeInput>());
}

ArgResult<database::ImportOntologyInput> read_import_ontology_input(const Json& value) {
  // The path and the workspace are needed in the positional form; the defaulted tail may be cut.
  return read_record(value, record_shape<database::ImportOntologyInput>(2));
}

ArgResult<database::HttpRequestInput> read_http_request_input(const Json& value) {
  return read_record(value, record_shape<database::HttpRequestInput>());
}

ArgResult<std::vector<database::NodePosition>> read_node_positions(const Json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<database::NodePosition> positions;
  positions.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto position = read_record(value[i], record_shape<database::NodePosition>());
    // The index counts from 0 and shows which position was wrong: a refusal in the third one
    // starts with "entry 2: ".
    if (!position) return std::unexpected(fmt::format("entry {}: {}", i, position.error()));
    positions.push_back(std::move(*position));
  }
  return positions;
}

ArgResult<database::Node> read_node(const Json& value) {
  return read_record(value, record_shape<database::Node>());
}

ArgResult<database::Edge> read_edge(const Json& value) {
  return read_record(value, record_shape<database::Edge>());
}

// Takes a bare name, "grid", or an object with that name as its single key and null as its value,
// {"grid": null}.
ArgResult<database::OntologyLayout> read_ontology_layout(const Json& value) {
  const auto by_name = [](std::string_view name) -> ArgResult<database::OntologyLayout> {
    // The names the contract check sees too.
    constexpr auto& names = database::VariantNames<database::OntologyLayout>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The position in the table becomes the enum value, so the names must stand in the order of
      // the enumerators.
      if (name == names[i]) return database::OntologyLayout(i);
    }
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected `grid` or `hierarchical`", name));
  };
  if (value.is_string()) return by_name(value.get_ref<const std::string&>());
  if (value.is_object()) {
    const auto& object = value.get_ref<const Json::object_t&>();
    // An empty object is refused here too, which makes the begin() below valid.
    if (object.size() != 1) return invalid_value(value, "map with a single key");
    const auto& [name, unit] = *object.begin();
    auto layout = by_name(name);  // the name is judged before its value
    if (!layout) return layout;
    if (!unit.is_null()) return invalid_type(unit, "unit");
    return layout;
  }
  return invalid_type(value, "string or map");
}

}  // namespace kavex::commands
