#pragma once
// Replacing the running program with a fresh copy of itself, and finding the programs it runs.

#include <optional>
#include <string>
#include <string_view>

namespace kavex::platform {

// Re-executes this program's own image with `argv`. Every descriptor is close-on-exec, so no lock,
// database or socket passes to the new image. Returns only on failure, with the system's text.
std::string reexec_self(char** argv);

// The first executable `name` in the folders of $PATH (unset or empty: /usr/local/bin, /usr/bin,
// /bin), every link resolved; nothing when there is none.
std::optional<std::string> find_program(std::string_view name);

}  // namespace kavex::platform
