#pragma once
// Replacing the running program with a fresh copy of itself.

#include <string>

namespace kavex::platform {

// Re-executes this program's own image with `argv`. Every descriptor is close-on-exec, so no lock,
// database or socket passes to the new image. Returns only on failure, with the system's text.
std::string reexec_self(char** argv);

}  // namespace kavex::platform
