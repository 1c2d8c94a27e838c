#pragma once
// The answer of a command whose subsystem is not built yet.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kavex::core {

inline std::unexpected<core::Error> not_implemented(std::string_view command) {
  return core::fail("not implemented: " + std::string(command));
}

}  // namespace kavex::core
