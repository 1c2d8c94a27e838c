#pragma once
// Where the application keeps its data, and creating that folder privately.

#include <string>

#include "core/result.hpp"

namespace kavex::platform {

inline constexpr const char* kAppIdentifier = "app.kavex.desktop";

// `$XDG_DATA_HOME` when set and absolute, else `$HOME/.local/share`, joined with the application
// identifier. Fails with "unknown path" when neither can be determined.
core::Result<std::string> app_data_dir();

// Creates `path` and its missing parents; the folders it creates get mode 0700 (the data folder
// holds every note). An existing folder is no error. The error is the system's text.
core::Result<void> create_private_dirs(const std::string& path);

}  // namespace kavex::platform
