#pragma once
// A thread with a stack of a chosen size, for work that must not depend on the default a thread
// or the executable happens to get.

#include <cstddef>
#include <functional>

#include "core/result.hpp"

namespace kavex::platform {

// Runs `work` on a new thread whose stack holds `stack_bytes` and waits until it has ended. Fails
// with the system's text, and nothing run, when such a thread cannot be made.
core::Result<void> run_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace kavex::platform
