// NOT BUILT YET: the workspace commands below answer "not implemented: {name}" until the
// workspaces and vault subsystem lands; it replaces this file, and the router needs no change.

#include "core/not_implemented.hpp"
#include "workspaces/workspaces.hpp"

namespace kavex::workspaces {

using core::not_implemented;

core::Result<Workspace> create_workspace(const database::CreateWorkspaceInput&) {
  return not_implemented("create_workspace");
}
core::Result<void> rename_workspace(const std::string&, const std::string&) {
  return not_implemented("rename_workspace");
}
core::Result<void> set_workspace_vault_path(const std::string&, const std::optional<std::string>&) {
  return not_implemented("set_workspace_vault_path");
}
core::Result<void> set_workspace_sync(const std::string&, bool) { return not_implemented("set_workspace_sync"); }
core::Result<void> delete_workspace(const std::string&, std::optional<bool>) {
  return not_implemented("delete_workspace");
}
core::Result<database::ImportVaultResult> import_vault(const std::string&, const std::optional<std::string>&,
                                                       std::optional<bool>) {
  return not_implemented("import_vault");
}
core::Result<std::int64_t> link_nodes_to_files(const std::string&, const std::string&) {
  return not_implemented("link_nodes_to_files");
}
core::Result<std::vector<database::Node>> sync_missing_files(const std::string&, const std::string&) {
  return not_implemented("sync_missing_files");
}
core::Result<std::int64_t> refresh_workspace(const std::optional<std::string>&) {
  return not_implemented("refresh_workspace");
}
core::Result<void> acquire_edit_lock(const std::string&, LocksState&) { return not_implemented("acquire_edit_lock"); }
core::Result<void> release_edit_lock(const std::string&, LocksState&) { return not_implemented("release_edit_lock"); }
core::Result<std::vector<std::string>> get_locked_nodes(LocksState&) { return not_implemented("get_locked_nodes"); }
core::Result<bool> check_file_available(const std::string&) { return not_implemented("check_file_available"); }

}  // namespace kavex::workspaces
