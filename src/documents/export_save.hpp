#pragma once
// The file half of saving an export, apart from the dialog so that tests reach it directly.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kavex::documents {

// A target path taken apart by its names: "." and repeated or trailing slashes name nothing. No
// parent for "/" or an empty path; no file name when the last name is "..".
struct ExportPathParts {
  std::optional<std::string> parent;  // "" for a bare relative name
  std::optional<std::string> file_name;
};
ExportPathParts split_export_path(const std::string& target);

// Writes `bytes` to "{target}.kavex-export-part" beside the target (created afresh, never through
// a link), forces it to disk and renames it over `target`. Saves to one target within the process
// run one at a time.
core::Result<void> write_export_atomically(const std::string& target, std::string_view bytes);

}  // namespace kavex::documents
