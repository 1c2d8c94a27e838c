#pragma once
// One table of fields per record: each member with its JSON key (for a stored record also its
// column) and its kind. The row decoder, the JSON writer and the command argument reader walk the
// same table, and the interface's contract check reads it, so a field is named once.
//
// A record opts in by specialising RecordFields (beside the record's definition):
//   template <> struct RecordFields<Edge> {
//     static constexpr std::string_view name = "Edge";
//     static constexpr std::tuple fields{field(&Edge::id, "id"), ...};  // record order
//   };

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace kavex::database {

template <class Record>
struct RecordFields;

template <class Record>
concept HasFields = requires {
  RecordFields<Record>::name;
  RecordFields<Record>::fields;
};

// The names of an enumeration's values on the wire, in the order of the values. Specialised per
// enumeration that a record holds.
template <class Enum>
struct VariantNames;

// What a field holds on the wire, from its member's type (an optional adds null, see Field).
enum class Kind { Text, Number, Integer, Flag, TextList, ByteList, TextMap, Variant, Record, RecordList };

template <class T>
struct Unwrapped {
  using type = T;
  static constexpr bool optional = false;
};
template <class T>
struct Unwrapped<std::optional<T>> {
  using type = T;
  static constexpr bool optional = true;
};

template <class T>
struct ListOf {
  using type = void;
};
template <class T>
struct ListOf<std::vector<T>> {
  using type = T;
};

template <class T>
constexpr Kind kind_of() {
  using V = typename Unwrapped<T>::type;
  if constexpr (std::is_same_v<V, std::string>) return Kind::Text;
  else if constexpr (std::is_same_v<V, double>) return Kind::Number;
  else if constexpr (std::is_same_v<V, bool>) return Kind::Flag;
  else if constexpr (std::is_integral_v<V>) return Kind::Integer;
  else if constexpr (std::is_enum_v<V>) return Kind::Variant;
  else if constexpr (std::is_same_v<V, std::vector<std::string>>) return Kind::TextList;
  else if constexpr (std::is_same_v<V, std::vector<std::uint8_t>>) return Kind::ByteList;
  else if constexpr (std::is_same_v<V, std::map<std::string, std::string>>) return Kind::TextMap;
  else if constexpr (HasFields<typename ListOf<V>::type>) return Kind::RecordList;
  else if constexpr (HasFields<V>) return Kind::Record;
  else static_assert(sizeof(V) == 0, "a field of a type without a kind");
}

// The kind as the contract file names it.
constexpr std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Text: return "string";
    case Kind::Number: return "number";
    case Kind::Integer: return "integer";
    case Kind::Flag: return "boolean";
    case Kind::TextList: return "string[]";
    case Kind::ByteList: return "u8[]";
    case Kind::TextMap: return "map";
    case Kind::Variant: return "variant";
    case Kind::Record: return "record";
    case Kind::RecordList: return "record[]";
  }
  return "";
}

// The name of the record a Record or RecordList kind holds; empty for other kinds.
template <class T>
constexpr std::string_view record_name_of() {
  using V = typename Unwrapped<T>::type;
  if constexpr (HasFields<typename ListOf<V>::type>) return RecordFields<typename ListOf<V>::type>::name;
  else if constexpr (HasFields<V>) return RecordFields<V>::name;
  else return {};
}

template <class Record, class T>
struct Field {
  using record = Record;
  using type = T;
  static constexpr Kind kind = kind_of<T>();
  static constexpr bool nullable = Unwrapped<T>::optional;  // none is written, and read, as null

  T Record::*member;
  std::string_view key;
  bool defaulted = false;  // a left-out key keeps the member's initial value

  // An argument reader refuses a record without this key.
  constexpr bool required() const { return !nullable && !defaulted; }
};

template <class Record, class T>
constexpr Field<Record, T> field(T Record::*member, std::string_view key) {
  return {member, key, false};
}
// A member that is not optional but may be left out: it keeps its initialiser. Null is refused.
template <class Record, class T>
constexpr Field<Record, T> defaulted(T Record::*member, std::string_view key) {
  return {member, key, true};
}

template <class Record>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(RecordFields<Record>::fields)>>;
}

// Calls `visit(field)` for each field of Record in record order. The fields are constants, so
// each call compiles to a direct member access, as if written out by hand.
template <class Record, class Visit>
constexpr void for_each_field(Visit&& visit) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (visit(std::get<I>(RecordFields<Record>::fields)), ...);
  }(std::make_index_sequence<field_count<Record>()>{});
}

}  // namespace kavex::database
