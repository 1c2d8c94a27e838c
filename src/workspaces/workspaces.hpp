#pragma once
// The workspace, vault and edit-lock command bodies. They block: workers only, never the GTK main
// thread. They do not know the router; commands/ binds names to them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "database/inputs.hpp"
#include "database/pool.hpp"
#include "database/records.hpp"
#include "workspaces/states.hpp"

namespace kavex::workspaces {

using database::Workspace;

// A new workspace without vault and with synchronisation off; a taken id fails with the database's
// constraint text.
core::Result<Workspace> create_workspace(database::Pool& pool, const database::CreateWorkspaceInput& input);
// Every workspace, oldest first.
core::Result<std::vector<Workspace>> get_workspaces(database::Pool& pool);
core::Result<std::optional<Workspace>> get_workspace(database::Pool& pool, const std::string& id);
// The three updates store their value as given and succeed for an unknown id.
core::Result<void> rename_workspace(database::Pool& pool, const std::string& id, const std::string& new_name);
core::Result<void> set_workspace_vault_path(database::Pool& pool, const std::string& id,
                                            const std::optional<std::string>& vault_path);
core::Result<void> set_workspace_sync(database::Pool& pool, const std::string& id, bool sync_enabled);
// Deletes the workspace, its notes (live and deleted), their edges and its storylines in one
// transaction. With `delete_files`, first removes the files of its live notes that it owns: regular
// "*.md" files inside its vault; any other is kept ("Not deleting {path}: outside the workspace
// vault" on standard error).
core::Result<void> delete_workspace(database::Pool& pool, const std::string& id, std::optional<bool> delete_files);
// A vault file (or a dropped one) as text; the path passes the vault guard first. Both read under
// the shared lock, so a file under an edit lock fails with "Failed to read {path}: Resource
// temporarily unavailable". Bytes that are not UTF-8: `read_file_content` refuses them,
// `read_file_with_checksum` replaces them (U+FFFD) and sums the bytes on disk.
core::Result<std::string> read_file_content(database::Pool& pool, const std::string& path);
core::Result<database::FileWithChecksum> read_file_with_checksum(database::Pool& pool, const std::string& path);
// Starts the vault watcher on `path` (replacing a running one) when it is the vault folder of a
// workspace, compared in canonical form. Errors: "Vault path does not exist"; "Invalid path: {}";
// the guard's "Access denied: path is not within any workspace vault" for any other folder (one
// inside a vault too); a database failure's text.
core::Result<void> watch_vault(database::Pool& pool, const std::string& path, core::AppHandle& app,
                               WatcherState& watcher);
// The watch itself, of any existing folder: for `watch_vault` and the watcher's own tests.
core::Result<void> watch_folder(const std::string& path, core::AppHandle& app, WatcherState& watcher);
core::Result<void> stop_watching(WatcherState& watcher);
// Asks the running watcher, if any, to judge `path` once more: a change that an edit lock kept
// from being hashed is reported when the lock is released. Returns at once.
// REQUIRES: LocksState is not held (the watcher's lock is taken here).
void judge_released_path(WatcherState& watcher, const std::string& path);
// Locks the note's file (`platform::open_locked`) until released; nothing for a note without an
// existing file. Refused: "File is being edited in another application".
core::Result<void> acquire_edit_lock(database::Pool& pool, const std::string& node_id, LocksState& locks);
core::Result<void> release_edit_lock(const std::string& node_id, LocksState& locks, WatcherState& watcher);
core::Result<std::vector<std::string>> get_locked_nodes(LocksState& locks);
// True for a missing path; else the guard's refusal, false while any handle holds a lock on the
// file, "IO error: {}" when it cannot be opened for writing.
core::Result<bool> check_file_available(database::Pool& pool, const std::string& path);

}  // namespace kavex::workspaces
