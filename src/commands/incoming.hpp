#pragma once
// Reading a call as it arrives, from the window or from the driver: one bound on its nesting for
// both, so a page cannot crash the process with a deeply nested text.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"

namespace kavex::commands {

// Far beyond any record or argument the commands take; deep enough for any real note tree.
inline constexpr std::size_t kMaxMessageDepth = 512;
inline constexpr std::string_view kNestedTooDeeply = "invalid request: nested too deeply";

// The message as JSON, or why it is none. The caller answers JsonFault::TooDeep with
// kNestedTooDeeply and an invalid text with its own refusal.
inline core::Result<nlohmann::json, core::JsonFault> parse_incoming(std::string_view text) {
  return core::parse_json_bounded(text, kMaxMessageDepth);
}

}  // namespace kavex::commands
