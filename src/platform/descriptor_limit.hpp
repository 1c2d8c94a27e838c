#pragma once
// The process's limit on open descriptors. Desktop sessions start programs with a soft limit of
// 1,024 while the hard limit is far higher; every socket, pipe and file of every subsystem counts
// against the soft one, so the process takes the hard one at start.

#include <cstdint>

#include "core/result.hpp"

namespace kavex::platform {

// Raises the soft limit to the hard one; the limit now in force. Start-up only, before threads
// that open descriptors exist. The error is the system's text; the limit is then unchanged.
core::Result<std::uint64_t> raise_descriptor_limit();

}  // namespace kavex::platform
