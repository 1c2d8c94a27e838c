#pragma once
#include <cstdint>

namespace kavex::core {

// Whole seconds since the Unix epoch, UTC: the form of every stored timestamp.
std::int64_t unix_seconds_now();

}  // namespace kavex::core
