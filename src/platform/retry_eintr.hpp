#pragma once
// The one retry of a system call that a signal interrupted.

#include <cerrno>

namespace kavex::platform {

// Calls `call` until it returns anything but -1 with errno EINTR, and returns that. Not for
// close(2): Linux frees the descriptor even when close is interrupted.
template <class F>
auto retry_eintr(F call) {
  for (;;) {
    auto rc = call();
    if (rc != -1 || errno != EINTR) return rc;
  }
}

}  // namespace kavex::platform
