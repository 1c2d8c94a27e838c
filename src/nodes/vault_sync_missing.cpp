// The missing-file synchronisation: deleted notes whose file is back are revived, and every vault
// file that no live note of the workspace holds becomes a note on the grid after the workspace's
// notes. One index of every live note serves the whole run; each new note joins it as stored.

#include <sys/stat.h>

#include <cstdio>
#include <unordered_set>

#include "core/checksum.hpp"
#include "core/log_line.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "database/queries.hpp"
#include "links/links.hpp"
#include "links/wikilink_patterns.hpp"
#include "nodes/vault_sync.hpp"
#include "platform/files.hpp"
#include "workspaces/vault_files.hpp"

namespace kavex::nodes {

namespace {

constexpr std::string_view kDeletedWithFile =
    "SELECT * FROM nodes WHERE deleted_at IS NOT NULL AND workspace_id = ? AND file_path IS NOT NULL";
constexpr std::string_view kRevive = "UPDATE nodes SET deleted_at = NULL WHERE id = ?";
// A revived note whose file changed while it lay deleted takes in the file as it is now; its old
// text is still in the trash copy.
constexpr std::string_view kReviveWithText =
    "UPDATE nodes SET deleted_at = NULL, markdown_content = ?, checksum = ?, updated_at = ? WHERE id = ?";

constexpr int kColumns = 5;

bool has_entry(const std::string& path) {
  struct stat st {};
  return !path.empty() && !platform::has_nul(path) && ::stat(path.c_str(), &st) == 0;
}

// Only a regular file itself brings a note back: not a folder, not a link.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return !platform::has_nul(path) && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string read_error_text(const platform::FsError& error) {
  return error.kind == platform::FsError::Kind::Io ? error.os_text : error.display();
}

// The walked file's name without its extension when it is text, else "Untitled".
std::string title_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  if (stem.empty() || !core::is_valid_utf8(stem)) return "Untitled";
  return std::string(stem);
}

// Brings back the note when its file is there, with the file's text when that changed. A file
// whose text cannot be held (unreadable, locked, not UTF-8) leaves the note deleted: reviving it
// with its old text would let a later edit write over that file. Answers whether it was revived.
core::Result<bool> revive(database::Pool& pool, const database::Node& note) {
  const std::string& path = *note.file_path;
  if (!is_regular_file(path)) return false;
  auto text = platform::read_regular_file(path, platform::kMaxUserFileBytes);
  if (!text || !core::is_valid_utf8(*text)) return false;
  const std::string checksum = core::content_checksum(*text);
  auto done = note.checksum == checksum
                  ? pool.execute(kRevive, note.id)
                  : pool.execute(kReviveWithText, *text, checksum, core::unix_seconds_now(), note.id);
  if (!done) return std::unexpected(done.error().to_error());
  return true;
}

}  // namespace

core::Result<std::vector<database::Node>> sync_missing_files(database::Pool& pool, const std::string& workspace_id,
                                                             const std::string& vault_path) {
  if (!has_entry(vault_path)) return core::fail("Vault path does not exist");

  auto deleted = pool.fetch_all(kDeletedWithFile, database::node_from_row, workspace_id);
  if (!deleted) return std::unexpected(deleted.error().to_error());
  std::int64_t revived = 0;
  for (const auto& note : *deleted) {
    auto done = revive(pool, note);
    if (!done) return std::unexpected(done.error());
    if (*done) ++revived;
  }
  if (revived > 0) {
    core::print_line(stdout, "[SyncMissing] Restored {} soft-deleted nodes with existing files", revived);
  }

  auto notes = database::get_all_nodes(pool);
  if (!notes) return std::unexpected(notes.error().to_error());
  std::unordered_set<std::string> known;
  std::uint64_t i = 0;
  std::vector<links::TitleRow> rows;
  rows.reserve(notes->size());
  for (auto& note : *notes) {
    if (note.workspace_id == workspace_id) {
      ++i;
      if (note.file_path) known.insert(*note.file_path);
    }
    rows.push_back({.id = std::move(note.id), .title = std::move(note.title), .file_path = std::move(note.file_path)});
  }
  notes->clear();
  core::print_line(stdout, "[SyncMissing] Found {} existing nodes with file paths", known.size());

  links::LiveTitles live(std::move(rows));
  std::vector<database::Node> created;
  for (const auto& walked : workspaces::collect_markdown_files(vault_path)) {
    std::string path = core::to_valid_utf8(walked);
    if (known.contains(path)) continue;
    core::print_line(stdout, "[SyncMissing] Creating node for: {}", path);
    auto text = platform::read_regular_file(walked, platform::kMaxUserFileBytes);
    if (!text || !core::is_valid_utf8(*text)) {
      const std::string why = text ? std::string("stream did not contain valid UTF-8") : read_error_text(text.error());
      core::print_line(stderr, "[SyncMissing] Failed to read {}: {}", path, why);
      continue;
    }

    std::string title = title_of(walked);
    std::string checksum = core::content_checksum(*text);
    const std::uint64_t at = i++;
    const std::int64_t now = core::unix_seconds_now();
    database::Node note{.id = core::new_uuid_v4(),
                        .title = std::move(title),
                        .file_path = std::move(path),
                        .markdown_content = std::move(*text),
                        .node_type = "note",
                        .canvas_x = double(at % kColumns) * 250.0 + 100.0,
                        .canvas_y = double(at / kColumns) * 200.0 + 100.0,
                        .width = 200.0,
                        .height = 120.0,
                        .z_index = 0,
                        .is_collapsed = false,
                        .workspace_id = workspace_id,
                        .checksum = std::move(checksum),
                        .created_at = now,
                        .updated_at = now};
    if (auto stored = database::insert_node(pool, note); !stored) {
      core::print_line(stderr, "[SyncMissing] Failed to create node: {}", stored.error().display());
      continue;
    }
    live.add({.id = note.id, .title = note.title, .file_path = note.file_path});

    const auto targets = links::extract_wikilink_targets(*note.markdown_content);
    auto synced = links::sync_node_wikilink_edges(pool, note.id, targets, live.index());
    if (!synced) {
      core::print_line(stderr, "[SyncMissing] Failed to sync wikilinks for {}: {}", note.title, synced.error().text);
    } else if (synced->complete) {
      links::record_wikilink_synced_hash(pool, note.id, *note.checksum);
    }
    if (auto resolved = links::resolve_pending_wikilinks(pool, note, live); !resolved) {
      core::print_line(stderr, "[SyncMissing] pending link resolution failed: {}", resolved.error().text);
    }
    created.push_back(std::move(note));
  }
  core::print_line(stdout, "[SyncMissing] Created {} new nodes", created.size());
  return created;
}

}  // namespace kavex::nodes
