// The workspace refresh: the note files of a workspace that changed while nobody watched are
// taken in, the file winning whenever its checksum differs from the stored one.

#include <cstdio>

#include "core/checksum.hpp"
#include "core/log_line.hpp"
#include "core/utf8.hpp"
#include "database/queries.hpp"
#include "links/links.hpp"
#include "links/wikilink_patterns.hpp"
#include "nodes/vault_sync.hpp"
#include "platform/files.hpp"
#include "workspaces/path_guard.hpp"

namespace kavex::nodes {

namespace {

const std::string kLocked = platform::FsError{.kind = platform::FsError::Kind::FileLocked}.display();

}  // namespace

core::Result<std::int64_t> refresh_workspace(database::Pool& pool, const std::optional<std::string>& workspace_id) {
  auto notes = database::get_all_nodes(pool);
  if (!notes) return std::unexpected(notes.error().to_error());

  // Over every live note of every workspace, as read; built at the first change, since a refresh
  // of unchanged files needs none.
  std::optional<links::TitleIndex> index;
  // A stored path is read only from the workspace's vault (a note of no workspace: any vault, or a
  // file dropped onto the window, as the read commands admit).
  auto roots = workspaces::note_vault_roots(pool, workspace_id);
  if (!roots) return std::unexpected(roots.error());
  std::int64_t updated = 0;
  for (const auto& note : *notes) {
    if (note.workspace_id != workspace_id || !note.file_path || note.file_path->empty()) continue;
    // Lock-aware: a file under an edit lock fails here and is passed over like a missing one.
    auto read = workspaces::read_stored_file(*note.file_path, *roots, !workspace_id);
    if (!read) {
      // A file under an edit lock is taken in once its editor is done; anything else is reported.
      if (read.error().text != kLocked) {
        core::print_line(stderr, "[RefreshWorkspace] Skipping {}: {}", *note.file_path, read.error().text);
      }
      continue;
    }
    if (!*read) continue;
    const std::optional<std::string>& text = *read;
    if (!core::is_valid_utf8(*text)) continue;
    const std::string checksum = core::content_checksum(*text);
    if (note.checksum == checksum) continue;

    auto stored = database::update_node_content_and_checksum(pool, note.id, *text, checksum);
    if (!stored) {
      core::print_line(stderr, "Failed to update node {}: {}", note.id, stored.error().display());
      continue;
    }
    if (!index) index = links::build_title_index(std::span<const database::Node>(*notes));
    const auto targets = links::extract_wikilink_targets(*text);
    auto synced = links::sync_node_wikilink_edges(pool, note.id, targets, *index);
    if (!synced) {
      core::print_line(stderr, "Failed to sync wikilinks for node {}: {}", note.id, synced.error().text);
    } else if (synced->complete) {
      links::record_wikilink_synced_hash(pool, note.id, checksum);
    }
    ++updated;
  }
  core::print_line(stdout, "[RefreshWorkspace] Updated {} nodes", updated);
  return updated;
}

}  // namespace kavex::nodes
