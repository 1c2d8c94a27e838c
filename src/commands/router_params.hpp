#pragma once
// How a command entry is declared: its name, its body and its parameters, each a typed kind with
// its key. A call's parameters are read in declared order; the first that cannot be read ends
// the call before the body runs. Internal to the router.

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/arg_readers.hpp"
#include "commands/router.hpp"
#include "core/json_writer.hpp"
#include "database/database.hpp"
#include "database/fields.hpp"

namespace kavex::commands::router_detail {

// A string literal usable as a template argument: the key of a parameter, the name of a command.
template <std::size_t N>
struct Key {
  char text[N]{};
  constexpr Key(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

struct Call {
  const Payload& payload;
  const Supplied& supplied;
  std::string_view command;
};

// The reason a parameter was refused (the router adds key and command).
template <class T>
using Read = core::Result<T, std::string>;

// The value under `key`, nothing when absent, or the raw-bytes refusal.
inline Read<const Json*> lookup(const Call& call, std::string_view key) {
  if (std::holds_alternative<RawBytes>(call.payload)) {
    return std::unexpected(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                       call.command, key));
  }
  const Json& args = std::get<Json>(call.payload);
  if (!args.is_object()) return nullptr;
  // No std::string is made for the lookup: the object's map compares transparently.
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// The shape of a parameter read from the payload as a T.
template <class T>
constexpr ParamShape payload_shape(std::string_view key, bool required) {
  return {key, database::kind_name(database::kind_of<T>()), database::record_name_of<T>(), required};
}

// A required parameter of the payload.
template <Key K, class T, auto Reader>
struct Param {
  using type = T;
  static constexpr std::string_view key = K.view();
  static constexpr ParamShape shape = payload_shape<T>(key, true);
  static Read<T> read(const Call& call) {
    auto value = lookup(call, key);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(fmt::format("command {} missing required key {}", call.command, key));
    return Reader(**value);
  }
};

// An optional parameter: an absent key and null both mean none.
template <Key K, class T, auto Reader>
struct OptionalParam {
  using type = T;
  static constexpr std::string_view key = K.view();
  static constexpr ParamShape shape = payload_shape<T>(key, false);
  static Read<T> read(const Call& call) {
    auto value = lookup(call, key);
    if (!value) return std::unexpected(value.error());
    if (!*value) return T{};
    return Reader(**value);
  }
};

template <Key K> using Text = Param<K, std::string, read_text>;
template <Key K> using OptText = OptionalParam<K, std::optional<std::string>, read_optional_text>;
template <Key K> using Flag = Param<K, bool, read_flag>;
template <Key K> using OptFlag = OptionalParam<K, std::optional<bool>, read_optional_flag>;
template <Key K> using Number = Param<K, double, read_number>;
template <Key K> using OptI32 = OptionalParam<K, std::optional<std::int32_t>, read_optional_i32>;
template <Key K> using TextList = Param<K, std::vector<std::string>, read_text_list>;
template <Key K> using ByteList = Param<K, std::vector<std::uint8_t>, read_byte_list>;
template <Key K, class T, auto Reader> using Record = Param<K, T, Reader>;

// A channel the interface created and passed by reference.
template <Key K>
struct ChannelParam {
  using type = std::shared_ptr<core::Channel>;
  static constexpr std::string_view key = K.view();
  static constexpr ParamShape shape{key, "channel", {}, true};
  static Read<type> read(const Call& call) {
    auto value = lookup(call, key);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(fmt::format("command {} missing required key {}", call.command, key));
    auto channel = call.supplied.channels ? call.supplied.channels(**value) : nullptr;
    if (!channel) {
      return std::unexpected(fmt::format("invalid type: {}, expected a channel reference", describe_found(**value)));
    }
    return channel;
  }
};

// Supplied by the shell, never read from the payload.
template <Key K, class T, T& (*Get)(const Supplied&)>
struct SuppliedParam {
  using type = std::reference_wrapper<T>;
  static constexpr std::string_view key = K.view();
  static constexpr ParamShape shape{key, "supplied", {}, false};
  static Read<type> read(const Call& call) { return std::ref(Get(call.supplied)); }
};

inline workspaces::WatcherState& watcher_of(const Supplied& s) { return s.watcher_state; }
inline workspaces::LocksState& locks_of(const Supplied& s) { return s.locks_state; }
inline mcp::McpState& mcp_of(const Supplied& s) { return s.mcp_state; }
inline core::AppHandle& app_of(const Supplied& s) { return s.app; }

template <Key K> using WatcherStateParam = SuppliedParam<K, workspaces::WatcherState, watcher_of>;
template <Key K> using LocksStateParam = SuppliedParam<K, workspaces::LocksState, locks_of>;
template <Key K> using McpStateParam = SuppliedParam<K, mcp::McpState, mcp_of>;
template <Key K> using AppParam = SuppliedParam<K, core::AppHandle, app_of>;

// ---- Results as JSON ----

template <class T>
void write_value(core::JsonWriter& out, const T& value);

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
void write_value(core::JsonWriter& out, const T& value) {
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string> || std::is_same_v<T, double> ||
                std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::int32_t>) {
    out.value(value);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    out.value(std::int64_t(value));
  } else if constexpr (IsOptional<T>::value) {
    if (value) write_value(out, *value);
    else out.null();
  } else if constexpr (IsVector<T>::value) {
    out.begin_array();
    for (const auto& item : value) write_value(out, item);
    out.end_array();
  } else {
    write_json(out, value);  // a record: its own writer, found by argument-dependent lookup
  }
}

template <class T>
Answer to_answer(const core::Result<T>& result) {
  if (!result) return error_answer(result.error().text);
  Answer answer{true, {}, {}};
  if constexpr (std::is_void_v<T>) {
    answer.json = "null";
  } else {
    core::JsonWriter out(answer.json);
    write_value(out, *result);
  }
  return answer;
}

// Of a body that also has a form without a database (for callers that have none), the form that
// takes the pool first.
template <class R, class... A>
constexpr auto with_pool(R (*body)(database::Pool&, A...)) {
  return body;
}

// One command: reads its parameters in order, runs the body, answers. The body is a plain
// function; a failure to read a parameter answers before it runs.
template <Key Name, auto Body, class... P>
struct Command {
  static constexpr std::string_view name = Name.view();
  // A body that uses the database takes the pool first.
  static constexpr bool kTakesPool = std::is_invocable_v<decltype(Body), database::Pool&, typename P::type&...>;
  static constexpr std::array<ParamShape, sizeof...(P)> params{P::shape...};

  static void run(const Payload& payload, const Supplied& supplied, const Responder& respond) {
    const Call call{payload, supplied, name};
    std::tuple<std::optional<typename P::type>...> values;
    std::optional<Answer> refused;
    read_all(call, values, refused, std::index_sequence_for<P...>{});
    if (refused) {
      respond(std::move(*refused));
      return;
    }
    if constexpr (kTakesPool) {
      // The published pool, looked up once the arguments are read; before it exists every
      // database command answers the same text.
      database::Pool* pool = supplied.database;
      if (!pool) {
        auto published = database::get_pool();
        if (!published) {
          respond(error_answer(published.error().display()));
          return;
        }
        pool = *published;
      }
      respond(to_answer(std::apply([&](auto&... v) { return Body(*pool, *v...); }, values)));
    } else {
      respond(to_answer(std::apply([](auto&... v) { return Body(*v...); }, values)));
    }
  }

 private:
  template <std::size_t... I>
  static void read_all(const Call& call, std::tuple<std::optional<typename P::type>...>& values,
                       std::optional<Answer>& refused, std::index_sequence<I...>) {
    // Left to right, stopping at the first refusal.
    (void)((read_one<P>(call, std::get<I>(values), refused)) && ...);
  }

  template <class Param>
  static bool read_one(const Call& call, std::optional<typename Param::type>& slot, std::optional<Answer>& refused) {
    auto value = Param::read(call);
    if (!value) {
      refused = error_answer(fmt::format("invalid args `{}` for command `{}`: {}", Param::key, name, value.error()));
      return false;
    }
    slot.emplace(std::move(*value));
    return true;
  }
};

struct Entry {
  std::string_view name;
  void (*run)(const Payload&, const Supplied&, const Responder&);
  std::span<const ParamShape> params;
};

template <class C>
constexpr Entry entry() {
  return Entry{C::name, &C::run, C::params};
}

}  // namespace kavex::commands::router_detail
