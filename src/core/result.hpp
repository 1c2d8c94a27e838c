#pragma once
// The one error vocabulary of the native side. Every fallible call returns a Result; the error
// carries the final text the user reads, written once where the error arises.

#include <expected>
#include <string>
#include <utility>

namespace kavex::core {

// A failure whose text is final: callers may wrap it in a message of their own, never reword it.
struct Error {
  std::string text;

  const std::string& display() const { return text; }
  bool operator==(const Error&) const = default;
};

template <class T, class E = Error>
using Result = std::expected<T, E>;

// `return core::fail("Theme not found");`
inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

}  // namespace kavex::core
