// The workspace commands that write: create, rename, bind a vault, switch synchronisation, and
// delete a workspace with everything in it, optionally with the files of its notes.

#include <cstdio>

#include "core/log_line.hpp"
#include "core/time.hpp"
#include "database/database.hpp"
#include "database/queries.hpp"
#include "platform/removal.hpp"
#include "workspaces/path_guard.hpp"
#include "workspaces/workspaces.hpp"

namespace kavex::workspaces {

namespace {

constexpr std::string_view kInsertWorkspace =
    "INSERT INTO workspaces (id, name, color, vault_path, sync_enabled, created_at, updated_at)\n"
    "        VALUES (?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kRename = "UPDATE workspaces SET name = ?, updated_at = ? WHERE id = ?";
constexpr std::string_view kSetVaultPath = "UPDATE workspaces SET vault_path = ?, updated_at = ? WHERE id = ?";
constexpr std::string_view kSetSync = "UPDATE workspaces SET sync_enabled = ?, updated_at = ? WHERE id = ?";
constexpr std::string_view kDeleteEdges =
    "DELETE FROM edges WHERE source_node_id IN (SELECT id FROM nodes WHERE workspace_id = ?)\n"
    "        OR target_node_id IN (SELECT id FROM nodes WHERE workspace_id = ?)";
constexpr std::string_view kDeleteNodes = "DELETE FROM nodes WHERE workspace_id = ?";
constexpr std::string_view kDeleteStorylines = "DELETE FROM storylines WHERE workspace_id = ?";
constexpr std::string_view kDeleteWorkspace = "DELETE FROM workspaces WHERE id = ?";

template <class T>
core::Result<void> done(const database::DbResult<T>& result) {
  if (!result) return std::unexpected(result.error().to_error());
  return {};
}

enum class Removal { Removed, Missing, Kept };

// Removes a note's file when the workspace owns it: a regular file (a link is never followed or
// removed), named "*.md", whose folder lies inside the workspace's vault. The entry is reached
// from the vault root's descriptor and removed through its folder's, so a link swapped into the
// path meanwhile cannot carry the removal elsewhere.
Removal remove_owned_file(const std::string& path, const std::vector<std::string>& vault_root) {
  const platform::EntryKind kind = platform::entry_kind(path);
  if (kind == platform::EntryKind::Missing) return Removal::Missing;
  auto kept = [&] {
    core::print_line(stderr, "Not deleting {}: outside the workspace vault", path);
    return Removal::Kept;
  };
  if (kind != platform::EntryKind::Regular || !path.ends_with(".md")) return kept();
  auto reached = reach_note_file(path, vault_root, false);
  if (!reached || !*reached) return kept();
  const platform::Place& place = (*reached)->place;
  if (place.name == "." || !place.name.ends_with(".md") || platform::entry_kind(place) != platform::EntryKind::Regular) {
    return kept();
  }
  auto removed = platform::remove_file_at(place);
  if (!removed) {
    core::print_line(stderr, "Failed to delete {}: {}", path, removed.error().os_text);
    return Removal::Kept;
  }
  if (!*removed) return Removal::Missing;
  core::print_line(stdout, "Deleted file: {}", path);
  return Removal::Removed;
}

// The files of the workspace's live notes, in the order of `get_all_nodes`. Fails only when the
// notes cannot be read, before anything is removed.
core::Result<void> remove_workspace_files(database::Pool& pool, const std::string& id) {
  auto notes = database::get_all_nodes(pool);
  if (!notes) return std::unexpected(notes.error().to_error());
  // Without a row, or without a vault that still exists, the workspace owns no file.
  std::vector<std::string> vault_root;
  if (auto workspace = database::get_workspace_by_id(pool, id); workspace && *workspace) {
    vault_root = canonical_vault_roots({**workspace});
  }
  std::int64_t removed = 0;
  for (const auto& note : *notes) {
    if (note.workspace_id != id || !note.file_path) continue;
    if (remove_owned_file(*note.file_path, vault_root) == Removal::Removed) ++removed;
  }
  if (removed > 0) core::print_line(stdout, "Deleted {} files from workspace {}", removed, id);
  return {};
}

}  // namespace

core::Result<Workspace> create_workspace(database::Pool& pool, const database::CreateWorkspaceInput& input) {
  const std::int64_t now = core::unix_seconds_now();
  Workspace w{.id = input.id, .name = input.name, .color = input.color, .vault_path = std::nullopt,
              .sync_enabled = false, .created_at = now, .updated_at = now};
  auto inserted = pool.execute(kInsertWorkspace, w.id, w.name, w.color, w.vault_path, std::int64_t{0}, w.created_at,
                               w.updated_at);
  if (!inserted) return std::unexpected(inserted.error().to_error());
  return w;
}

core::Result<void> rename_workspace(database::Pool& pool, const std::string& id, const std::string& new_name) {
  return done(pool.execute(kRename, new_name, core::unix_seconds_now(), id));
}

core::Result<void> set_workspace_vault_path(database::Pool& pool, const std::string& id,
                                            const std::optional<std::string>& vault_path) {
  return done(pool.execute(kSetVaultPath, vault_path, core::unix_seconds_now(), id));
}

core::Result<void> set_workspace_sync(database::Pool& pool, const std::string& id, bool sync_enabled) {
  return done(pool.execute(kSetSync, std::int64_t{sync_enabled ? 1 : 0}, core::unix_seconds_now(), id));
}

core::Result<void> delete_workspace(database::Pool& pool, const std::string& id, std::optional<bool> delete_files) {
  if (delete_files.value_or(false)) {
    if (auto removed = remove_workspace_files(pool, id); !removed) return removed;
  }
  auto tx = database::Transaction::begin(pool);
  if (!tx) return std::unexpected(tx.error().to_error());
  // A failed statement returns here, and the transaction rolls back as it goes: the database keeps
  // the whole workspace.
  if (auto step = (*tx)->execute(kDeleteEdges, id, id); !step) return done(step);
  for (std::string_view sql : {kDeleteNodes, kDeleteStorylines, kDeleteWorkspace}) {
    if (auto step = (*tx)->execute(sql, id); !step) return done(step);
  }
  return done(tx->commit());
}

}  // namespace kavex::workspaces
