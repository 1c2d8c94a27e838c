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

core::Result<Workspace> create_workspace(const database::CreateWorkspaceInput& input);
// Every workspace, oldest first.
core::Result<std::vector<Workspace>> get_workspaces(database::Pool& pool);
core::Result<std::optional<Workspace>> get_workspace(database::Pool& pool, const std::string& id);
core::Result<void> rename_workspace(const std::string& id, const std::string& new_name);
core::Result<void> set_workspace_vault_path(const std::string& id, const std::optional<std::string>& vault_path);
core::Result<void> set_workspace_sync(const std::string& id, bool sync_enabled);
core::Result<void> delete_workspace(const std::string& id, std::optional<bool> delete_files);
// A vault file (or a dropped one) as text; the path passes the vault guard first.
core::Result<std::string> read_file_content(database::Pool& pool, const std::string& path);
core::Result<database::FileWithChecksum> read_file_with_checksum(database::Pool& pool, const std::string& path);
core::Result<void> watch_vault(const std::string& path, core::AppHandle& app, WatcherState& watcher);
core::Result<void> stop_watching(WatcherState& watcher);
// Asks the running watcher, if any, to judge `path` once more: a change that an edit lock kept
// from being hashed is reported when the lock is released. Returns at once.
// REQUIRES: LocksState is not held (the watcher's lock is taken here).
void judge_released_path(WatcherState& watcher, const std::string& path);
core::Result<database::ImportVaultResult> import_vault(const std::string& path,
                                                       const std::optional<std::string>& workspace_id,
                                                       std::optional<bool> delete_originals);
core::Result<std::int64_t> link_nodes_to_files(const std::string& workspace_id, const std::string& vault_path);
core::Result<std::vector<database::Node>> sync_missing_files(const std::string& workspace_id,
                                                             const std::string& vault_path);
core::Result<std::int64_t> refresh_workspace(const std::optional<std::string>& workspace_id);
core::Result<void> acquire_edit_lock(const std::string& node_id, LocksState& locks);
core::Result<void> release_edit_lock(const std::string& node_id, LocksState& locks);
core::Result<std::vector<std::string>> get_locked_nodes(LocksState& locks);
core::Result<bool> check_file_available(const std::string& path);

}  // namespace kavex::workspaces
