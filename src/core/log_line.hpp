#pragma once
// Progress and failure lines of the native side. A line's values come from outside (titles, ids,
// paths, error texts), so each one is escaped: none can break the line in two, and on the
// driver's standard output none can pass for one of its answer lines.

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

namespace kavex::core {

// `value` with every control character (U+0000 to U+001F, U+007F to U+009F) written as an escape:
// "\n", "\r" and "\t" for those three, "\u00XX" (lower-case hex) for the others. Everything else,
// invalid UTF-8 included, stays as it is.
std::string escape_log_value(std::string_view value);

namespace log_detail {

struct Escaped {
  std::string text;
};

// Numbers go in as they are; every text is escaped. Any other kind must be made a text first.
template <class T>
auto log_arg(const T& value) {
  if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, char>) {
    return value;
  } else {
    static_assert(std::is_convertible_v<const T&, std::string_view>, "a log line takes numbers and texts");
    return Escaped{escape_log_value(std::string_view(value))};
  }
}

template <class T>
using LogArg = decltype(log_arg(std::declval<const T&>()));

// A line's format text, checked when it is compiled: it must begin with text of its own, so that
// a value never starts a line and no line starts like a JSON object.
template <class... Args>
struct LogFormat {
  template <class S>
    requires std::is_convertible_v<const S&, std::string_view>
  consteval LogFormat(const S& text) : format(text) {  // NOLINT: implicit, as fmt's own
    const std::string_view view(text);
    if (view.empty() || view.front() == '{') throw "a log line begins with its own text, never with a value";
  }
  fmt::format_string<Args...> format;
};

template <class... Args>
using LogFormatFor = LogFormat<LogArg<Args>...>;

void write_line(std::FILE* stream, std::string_view line);

}  // namespace log_detail

// The line with its values escaped, for a caller that writes it itself (the fatal start-up line).
template <class... Args>
std::string format_log_line(log_detail::LogFormatFor<std::type_identity_t<Args>...> format, const Args&... args) {
  return fmt::format(format.format, log_detail::log_arg(args)...);
}

// Writes the line and its line break as one piece and flushes, so lines of concurrent workers
// never interleave and a redirected stream shows each line at once.
template <class... Args>
void print_line(std::FILE* stream, log_detail::LogFormatFor<std::type_identity_t<Args>...> format,
                const Args&... args) {
  log_detail::write_line(stream, fmt::format(format.format, log_detail::log_arg(args)...));
}

}  // namespace kavex::core

template <>
struct fmt::formatter<kavex::core::log_detail::Escaped> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const kavex::core::log_detail::Escaped& value, Context& context) const {
    return fmt::formatter<std::string_view>::format(value.text, context);
  }
};
