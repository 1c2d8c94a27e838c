/*
 * Reads the system clock and drops the fraction of a second.
 */
#include "core/time.hpp"

#include <chrono>

namespace kavex::core {

std::int64_t unix_seconds_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace kavex::core
