// NOT BUILT YET: the workspace commands below answer "not implemented: {name}" until the
// workspaces and vault subsystem lands; it replaces this file, and the router needs no change.

#include "core/not_implemented.hpp"
#include "workspaces/workspaces.hpp"

namespace kavex::workspaces {

using core::not_implemented;

core::Result<database::ImportVaultResult> import_vault(const std::string&, const std::optional<std::string>&,
                                                       std::optional<bool>) {
  return not_implemented("import_vault");
}

}  // namespace kavex::workspaces
