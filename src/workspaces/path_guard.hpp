#pragma once
// The path guard of the commands that read, test or link one file named by the interface: a path
// is admitted when it lies inside the vault folder of some workspace, or when the user dropped it
// onto the window during this run. Paths are compared in canonical form (platform::canonical_path)
// and component by component, never as text: "/x/Notes2" is not inside "/x/Notes".
//
// `allow_dropped_paths` runs on the main thread; the rest on workers (the guard blocks on the
// database and the file system). All are thread-safe.

#include <string>
#include <vector>

#include "core/result.hpp"
#include "database/pool.hpp"
#include "database/records.hpp"

namespace kavex::workspaces {

// Records the canonical form of each dropped path in the process-wide set DROPPED_PATHS, which
// only grows until the process ends. A path that cannot be canonicalized is skipped silently.
// Dropping a folder admits that folder's own path, not what lies inside it.
void allow_dropped_paths(const std::vector<std::string>& paths);

// Whether the canonical form of `path` was dropped. False when it cannot be canonicalized (a
// dropped file deleted since is no longer found).
bool is_dropped_path(const std::string& path);

// The canonical vault folder of each workspace, in the list's order. A workspace without a vault,
// or whose folder cannot be canonicalized (deleted, renamed, empty text), is skipped silently;
// synchronisation plays no part.
std::vector<std::string> canonical_vault_roots(const std::vector<database::Workspace>& workspaces);

// The vault roots of every workspace, read afresh from `pool` on every call (a vault bound or
// deleted a moment ago counts at once). Database failures: their display text.
core::Result<std::vector<std::string>> workspace_vault_paths(database::Pool& pool);

// The canonical form of `path` when it lies inside one of `roots` (a root itself included).
// Errors: "Invalid path: {system text}" when it cannot be canonicalized;
// "Access denied: path is not within any workspace vault" when no root holds it.
core::Result<std::string> path_within_vaults(const std::string& path, const std::vector<std::string>& roots);

// The guard. Answers the canonical path it admitted: open that one, not `path`, so that a link
// swapped in afterwards cannot redirect the command. In this order: a dropped path is admitted
// without touching the database; then the database errors of `workspace_vault_paths`; then the
// errors of `path_within_vaults`.
core::Result<std::string> ensure_path_in_vault(database::Pool& pool, const std::string& path);

}  // namespace kavex::workspaces
