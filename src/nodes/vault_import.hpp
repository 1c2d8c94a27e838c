#pragma once
// Bringing a folder of Markdown files into the graph in one call: one note per file the database
// does not hold yet, laid out on a five-column grid, their wikilinks made edges, and, on request,
// the source files removed afterwards. Blocks on the pool: workers only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "database/pool.hpp"
#include "database/records.hpp"

namespace kavex::nodes {

// For tests: called with each file's path right before it is moved aside to judge its removal.
struct ImportHooks {
  std::function<void(const std::string& path)> before_removal;
};

// Imports every Markdown note file under `path` (used exactly as given; a file imports itself).
// Fails only with "Vault path does not exist"; every problem of one file is reported in the
// result's "skipped" list or on the standard streams. The folder is held by a descriptor: each
// file is read, and removed, from the folder the walk found it in, never through ".." or a link
// swapped in. With `delete_originals`, the notes keep no file path and a source file is removed,
// once the whole import has committed, only while its bytes are still those imported
// (platform::remove_if_unchanged). Each note is recorded with its file until the call ends: a
// later call on the same folder text after a crash takes those notes as made, links those not
// linked yet and finishes their removals.
core::Result<database::ImportVaultResult> import_vault(database::Pool& pool, const std::string& path,
                                                       const std::optional<std::string>& workspace_id,
                                                       std::optional<bool> delete_originals);
// The same, with the tests' hooks.
core::Result<database::ImportVaultResult> import_vault_with_hooks(database::Pool& pool, const std::string& path,
                                                                  const std::optional<std::string>& workspace_id,
                                                                  std::optional<bool> delete_originals,
                                                                  const ImportHooks& hooks);

// `text` between double quotes, backslash and double quote escaped, control characters written as
// "\n", "\r", "\t", "\0" or "\u{1b}": the form paths and ids take in the import's lines.
std::string quoted_for_log(std::string_view text);

}  // namespace kavex::nodes
