// NOT BUILT YET: the workspace commands below answer "not implemented: {name}" until the
// workspaces and vault subsystem lands; it replaces this file, and the router needs no change.

#include "core/not_implemented.hpp"
#include "workspaces/workspaces.hpp"

namespace kavex::workspaces {

using core::not_implemented;

core::Result<std::int64_t> link_nodes_to_files(const std::string&, const std::string&) {
  return not_implemented("link_nodes_to_files");
}
core::Result<std::vector<database::Node>> sync_missing_files(const std::string&, const std::string&) {
  return not_implemented("sync_missing_files");
}
core::Result<std::int64_t> refresh_workspace(const std::optional<std::string>&) {
  return not_implemented("refresh_workspace");
}

}  // namespace kavex::workspaces
