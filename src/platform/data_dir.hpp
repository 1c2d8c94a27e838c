#pragma once
// Where the application keeps its data, and creating that folder privately; and private folders
// for the run alone.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kavex::platform {

inline constexpr const char* kAppIdentifier = "app.kavex.desktop";

// `$XDG_DATA_HOME` when set and absolute, else `$HOME/.local/share`, joined with the application
// identifier. Fails with "unknown path" when neither can be determined.
core::Result<std::string> app_data_dir();

// Creates `path` and its missing parents; the folders it creates get mode 0700 (the data folder
// holds every note). An existing folder is no error. The error is the system's text.
core::Result<void> create_private_dirs(const std::string& path);

// Makes the file at `path` readable and writable by its owner alone (0600). When it is missing it
// is created empty with that mode if `create`, else left missing. Anything but a regular file of
// this user's is left as it is, and so is a file on a read-only mount. The error is the system's
// text.
core::Result<void> make_private_file(const std::string& path, bool create);

// Takes over the folder an earlier release left at `from`: renames it to `to` (copies, then
// removes it, across file systems) when `from` is a folder, not a link, and nothing is at `to`
// yet; `to`'s parent must exist. Everything moved is then made private: folders 0700, files
// 0600. False, and nothing changed, when there is nothing to take over or `to` is already there.
// The error is the system's text.
core::Result<bool> adopt_private_folder(const std::string& from, const std::string& to);

// A new empty folder of this user's alone (0700), named `prefix` and six random characters, in
// $XDG_RUNTIME_DIR when set, else the system's temporary folder (else /tmp); answers its path.
// The error names the folder it was to be made in: "{folder}: {system text}".
core::Result<std::string> make_run_folder(std::string_view prefix);

// Removes the folder at `path` when it is empty; anything else stays. Errors are ignored.
void remove_empty_folder(const std::string& path);

}  // namespace kavex::platform
