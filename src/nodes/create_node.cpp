// Creating a note from the interface's record or from a Markdown file. The note is stored first;
// its wikilink edges and the links that waited for its title follow, each failure only logged.

#include <fmt/format.h>

#include <cstdio>

#include "workspaces/path_guard.hpp"
#include "core/checksum.hpp"
#include "core/log_line.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "database/database.hpp"
#include "database/queries.hpp"
#include "links/links.hpp"
#include "links/wikilink_patterns.hpp"
#include "nodes/file_note.hpp"
#include "nodes/nodes.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"

namespace kavex::nodes {

namespace {

constexpr std::string_view kLiveNotesIn =
    "SELECT COUNT(*) FROM nodes WHERE deleted_at IS NULL AND workspace_id IS ?";

// The read error's own text: the system's message for an IO failure, else the whole display.
std::string read_error_text(const platform::FsError& error) {
  return error.kind == platform::FsError::Kind::Io ? error.os_text : error.display();
}

}  // namespace

core::Result<Node> create_node(database::Pool& pool, const database::CreateNodeInput& input) {
  // Every later read, save or move of the file starts from this path: it must lie in the vault.
  if (input.file_path && !input.file_path->empty()) {
    auto admitted = workspaces::ensure_note_entry_in_vault(pool, input.workspace_id, *input.file_path);
    if (!admitted) return std::unexpected(admitted.error());
  }
  const std::int64_t now = core::unix_seconds_now();
  Node note{.id = core::new_uuid_v4(),
            .title = input.title,
            .file_path = input.file_path,
            .markdown_content = input.markdown_content,
            .node_type = input.node_type.value_or("note"),
            .canvas_x = input.canvas_x,
            .canvas_y = input.canvas_y,
            .width = input.width.value_or(200.0),
            .height = input.height.value_or(120.0),
            .z_index = 0,
            .color_theme = input.color_theme,
            .is_collapsed = false,
            .tags = input.tags ? std::optional<std::string>(encode_tags(*input.tags)) : std::nullopt,
            .workspace_id = input.workspace_id,
            .created_at = now,
            .updated_at = now};
  // The row and its links in one transaction: one commit a note.
  auto tx = database::Transaction::begin(pool);
  if (!tx) return std::unexpected(tx.error().to_error());
  auto& conn = tx->conn();
  auto stored = database::insert_node(conn, note);
  if (!stored) return std::unexpected(stored.error().to_error());

  if (note.markdown_content) {
    const auto targets = links::extract_wikilink_targets(*note.markdown_content);
    bool complete = true;
    if (!targets.empty()) {
      auto synced = links::sync_node_links(conn, note.id, targets);
      if (!synced) {
        core::print_line(stderr, "[CreateNode] wikilink sync failed for {}: {}", note.id, synced.error().text);
        complete = false;
      } else {
        complete = synced->complete;
      }
      // Only the new note's edges can have made a pair; any later merge settles what this one missed.
      (void)links::merge_bidirectional_edges_of(conn, note.id);
    }
    // Only a complete synchronisation is marked, so that the next full run repairs a partial one.
    if (complete) links::record_wikilink_synced_hash(conn, note.id, core::content_checksum(*note.markdown_content));
  }
  if (auto resolved = links::resolve_pending_wikilinks(conn, note); !resolved) {
    core::print_line(stderr, "[CreateNode] pending link resolution failed: {}", resolved.error().text);
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error().to_error());
  return note;
}

core::Result<Node> create_node_from_file(database::Pool& pool, const std::string& file_path,
                                         const std::optional<std::string>& workspace_id) {
  if (!file_path.ends_with(".md")) return core::fail("Only .md files can be imported");
  if (file_path.find("..") != std::string::npos) return core::fail("Invalid file path");

  // The file is reached through descriptors from the root that admitted it, and read through
  // them: a link swapped in later cannot redirect the read.
  std::optional<workspaces::Reached> reached;
  std::string refusal;
  std::optional<std::string> vault;
  if (workspace_id) {
    auto workspace = database::get_workspace_by_id(pool, *workspace_id);
    if (workspace && *workspace && (*workspace)->vault_path) vault = (*workspace)->vault_path;
  }
  if (vault) {
    auto root = platform::canonical_path(*vault);
    if (!root) return core::fail(fmt::format("Invalid vault path: {}", root.error().os_text));
    auto file = platform::canonical_path(file_path);
    if (!file) return core::fail(fmt::format("Invalid file path: {}", file.error().os_text));
    refusal = "File must be within workspace vault";
    if (!workspaces::path_within_vaults(*file, {*root})) return core::fail(refusal);
    auto within = workspaces::reach_within(*file, {*root});
    if (!within) {
      if (within.error().kind == platform::FsError::Kind::Escapes) return core::fail(refusal);
      return core::fail(fmt::format("Invalid file path: {}", within.error().os_text));
    }
    reached = std::move(*within);
  } else {
    auto admitted = workspaces::reach_guarded(pool, file_path);
    if (!admitted) return std::unexpected(admitted.error());
    refusal = platform::FsError{.kind = platform::FsError::Kind::Escapes}.display();
    reached = std::move(*admitted);
  }

  if (auto existing = database::get_node_by_file_path(pool, file_path); existing && *existing) {
    return core::fail("Node already exists for this file");
  }
  // A regular file of bounded size, opened non-blocking: a FIFO or a device named "x.md" must
  // neither hang the worker nor fill its memory. A link where the check saw none was swapped in.
  auto fd = platform::open_regular_at(reached->place, reached->path);
  if (!fd && fd.error().kind == platform::FsError::Kind::Link) return core::fail(refusal);
  if (!fd) return core::fail(read_error_text(fd.error()));
  auto content = platform::read_all(*fd, platform::kMaxUserFileBytes, reached->path);
  if (!content) return core::fail(read_error_text(content.error()));
  if (!core::is_valid_utf8(*content)) return core::fail("File is not valid UTF-8 text");

  // The live notes of the workspace (of none, for no workspace): the new note's grid cell.
  auto counted = pool.fetch_optional(kLiveNotesIn, database::one_int64, workspace_id);
  if (!counted) return std::unexpected(counted.error().to_error());
  const auto n = std::uint64_t(counted->value_or(0));

  Node note = note_from_file({.path = file_path,
                              .text = *content,
                              .file_path = file_path,
                              .checksum = core::content_checksum(*content),
                              .workspace_id = workspace_id},
                             n, kWorkspaceRowPitch);
  // The row and its links in one transaction: one commit a note.
  auto tx = database::Transaction::begin(pool);
  if (!tx) return std::unexpected(tx.error().to_error());
  auto& conn = tx->conn();
  auto stored = database::insert_node(conn, note);
  if (!stored) return std::unexpected(stored.error().to_error());

  const auto targets = links::extract_wikilink_targets(*content);
  bool complete = true;
  if (!targets.empty()) {  // a new note without links has nothing to sync
    auto synced = links::sync_node_links(conn, note.id, targets);
    if (!synced) {
      core::print_line(stderr, "[CreateNodeFromFile] wikilink sync failed for {}: {}", note.id,
                       synced.error().text);
      complete = false;
    } else {
      complete = synced->complete;
    }
  }
  if (complete) links::record_wikilink_synced_hash(conn, note.id, *note.checksum);
  if (auto resolved = links::resolve_pending_wikilinks(conn, note); !resolved) {
    core::print_line(stderr, "[CreateNodeFromFile] pending link resolution failed: {}", resolved.error().text);
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error().to_error());
  return note;
}

}  // namespace kavex::nodes
