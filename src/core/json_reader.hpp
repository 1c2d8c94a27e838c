#pragma once
// Reading JSON text that comes from outside the process with a bound on its nesting. The value is
// built without recursion, but whoever walks it later (a copy, a comparison, a reader) recurses
// once per level, so a text nested a hundred thousand levels deep would overflow their stack.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace kavex::core {

enum class JsonFault {
  Invalid,  // not JSON text
  TooDeep,  // arrays and objects nested beyond the bound
};

// Parses `text` as one JSON value whose arrays and objects nest at most `max_depth` levels (a
// top-level object is one level). Reading stops at the first level beyond it. Never throws.
Result<nlohmann::json, JsonFault> parse_json_bounded(std::string_view text, std::size_t max_depth);

}  // namespace kavex::core
