// The missing-file synchronisation: deleted notes whose file is back are revived, and every vault
// file that no live note of the workspace holds becomes a note on the grid after the workspace's
// notes. One index of every live note serves the whole run; each new note joins it as stored.

#include <cstdio>
#include <span>
#include <unordered_set>

#include "core/checksum.hpp"
#include "core/log_line.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "database/queries.hpp"
#include "links/links.hpp"
#include "links/wikilink_patterns.hpp"
#include "nodes/file_note.hpp"
#include "nodes/vault_sync.hpp"
#include "platform/files.hpp"
#include "platform/trash_moves.hpp"
#include "workspaces/path_guard.hpp"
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

// The live notes in the order of `get_all_nodes`, without their texts: the index and the files
// held need no more.
constexpr std::string_view kLiveNotes =
    "SELECT id, title, file_path, workspace_id FROM nodes WHERE deleted_at IS NULL ORDER BY z_index, created_at";

database::DbResult<std::pair<links::TitleRow, std::optional<std::string>>> live_note(const database::Row& row) {
  database::RowDecoder d(row);
  std::pair<links::TitleRow, std::optional<std::string>> out{
      {.id = d.text(0), .title = d.text(1), .file_path = d.optional_text(2)}, d.optional_text(3)};
  if (auto s = d.status(); !s) return std::unexpected(s.error());
  return out;
}

// New notes per transaction: one commit per statement made a few thousand new files take
// minutes, while a few hundred keep the write lock for milliseconds at a time.
constexpr std::size_t kFilesPerBatch = 500;

std::string read_error_text(const platform::FsError& error) {
  return error.kind == platform::FsError::Kind::Io ? error.os_text : workspaces::read_failure(error);
}

// Brings back the note when its file is there, with the file's text when that changed. A file
// whose text cannot be held (unreadable, locked, not UTF-8) leaves the note deleted: reviving it
// with its old text would let a later edit write over that file. Answers whether it was revived.
// The file is reached only from the workspace's vault (`roots`), never through a link.
core::Result<bool> revive(database::Pool& pool, const database::Node& note, const std::vector<std::string>& roots) {
  const std::string& path = *note.file_path;
  auto text = workspaces::read_stored_file(path, roots, false);
  if (!text) {
    core::print_line(stderr, "[SyncMissing] Not restoring {}: {}", path, text.error().text);
    return false;
  }
  if (!*text || !core::is_valid_utf8(**text)) return false;
  const std::string checksum = core::content_checksum(**text);
  auto done = note.checksum == checksum
                  ? pool.execute(kRevive, note.id)
                  : pool.execute(kReviveWithText, **text, checksum, core::unix_seconds_now(), note.id);
  if (!done) return std::unexpected(done.error().to_error());
  return true;
}

// A file of the walk that no note of the workspace holds.
struct WalkedFile {
  workspaces::FoundFile found;  // as the walk gave it, for reading from the held folder
  std::string path;             // as stored: invalid sequences replaced
};

// What the file loop carries from one batch to the next.
struct Run {
  const workspaces::HeldFolder* folder;  // set whenever there are files to take in
  const std::string& workspace_id;
  std::uint64_t next_place;  // on the grid: a failed read takes none, a failed insert does
  links::LiveTitles live;
  std::vector<database::Node> created;
  // The batch's pending rows; none when they could not be read, and then each note's resolution
  // asks the table.
  std::optional<links::PendingLinks> pending;
};

// The new note's links under a savepoint of the batch, so that a failure takes back only its own
// work; its synced hash is recorded once the synchronisation is complete. Answers whether it was
// complete and kept.
bool link_new_note(database::Connection& conn, const database::Node& note, const std::vector<std::string>& targets,
                   const links::TitleIndex& index) {
  const auto failed = [&](const std::string& text) {
    core::print_line(stderr, "[SyncMissing] Failed to sync wikilinks for {}: {}", note.title, text);
    return false;
  };
  // One statement each, so that they come from the connection's cache of prepared statements.
  if (auto begun = conn.execute("SAVEPOINT sync_missing_links"); !begun) return failed(begun.error().display());
  const auto undo = [&] { (void)conn.execute_batch("ROLLBACK TO sync_missing_links; RELEASE sync_missing_links"); };
  auto synced = links::sync_node_wikilink_edges(conn, note.id, targets, index);
  if (!synced) {
    undo();
    return failed(synced.error().text);
  }
  if (synced->complete) links::record_wikilink_synced_hash(conn, note.id, *note.checksum);
  if (auto released = conn.execute("RELEASE sync_missing_links"); !released) {
    undo();
    return failed(released.error().display());
  }
  return synced->complete;
}

// One walked file that no note of the workspace holds, on the batch's connection (or on none,
// when the batch's transaction could not begin: then its insert fails with that error).
void take_in(const database::DbResult<database::Connection*>& conn, const workspaces::FoundFile& walked,
             std::string path, Run& run) {
  core::print_line(stdout, "[SyncMissing] Creating node for: {}", path);
  auto text = run.folder->read(walked);
  if (!text || !core::is_valid_utf8(*text)) {
    const std::string why = text ? std::string("stream did not contain valid UTF-8") : read_error_text(text.error());
    core::print_line(stderr, "[SyncMissing] Failed to read {}: {}", path, why);
    return;
  }

  std::string checksum = core::content_checksum(*text);
  const std::uint64_t at = run.next_place++;
  database::Node note = note_from_file({.path = walked.path,
                                        .text = std::move(*text),
                                        .file_path = std::move(path),
                                        .checksum = std::move(checksum),
                                        .workspace_id = run.workspace_id},
                                       at, kWorkspaceRowPitch);
  auto stored = conn ? database::insert_node(**conn, note) : database::DbResult<void>(std::unexpected(conn.error()));
  if (!stored) {
    core::print_line(stderr, "[SyncMissing] Failed to create node: {}", stored.error().display());
    return;
  }
  run.live.add({.id = note.id, .title = note.title, .file_path = note.file_path});
  const auto targets = links::extract_wikilink_targets(*note.markdown_content);
  const bool complete = link_new_note(**conn, note, targets, run.live.index());
  if (run.pending && !run.pending->follow(**conn, note.id, complete, targets, run.live.index())) run.pending.reset();
  auto resolved = links::resolve_pending_wikilinks(**conn, note, run.live, run.pending ? &*run.pending : nullptr);
  if (!resolved) {
    run.pending.reset();  // it may have stopped between a note's synchronisation and its reading back
    core::print_line(stderr, "[SyncMissing] pending link resolution failed: {}", resolved.error().text);
  }
  run.created.push_back(std::move(note));
}

// The files of one transaction, in walk order. A batch whose commit fails keeps none of its
// notes: each is reported as not created, and the index forgets them again.
core::Result<void> take_in_batch(database::Pool& pool, std::span<const WalkedFile> files, Run& run) {
  auto tx = database::Transaction::begin(pool);
  const database::DbResult<database::Connection*> conn =
      tx ? database::DbResult<database::Connection*>(&tx->conn()) : std::unexpected(tx.error());
  run.pending.reset();
  if (tx) {
    if (auto loaded = links::PendingLinks::load(tx->conn())) run.pending = std::move(*loaded);
  }
  const std::size_t before = run.created.size();
  for (const auto& file : files) take_in(conn, file.found, file.path, run);
  if (!tx) return {};
  if (auto committed = tx->commit(); !committed) {
    for (std::size_t n = before; n < run.created.size(); ++n) {
      core::print_line(stderr, "[SyncMissing] Failed to create node: {}", committed.error().display());
    }
    run.created.resize(before);
    auto rows = links::load_title_rows(pool);
    if (!rows) return std::unexpected(rows.error().to_error());
    run.live = links::LiveTitles(std::move(*rows));
  }
  return {};
}

}  // namespace

core::Result<std::vector<database::Node>> sync_missing_files(database::Pool& pool, const std::string& workspace_id,
                                                             const std::string& vault_path) {
  if (!platform::exists_following_links(vault_path)) return core::fail("Vault path does not exist");

  auto deleted = pool.fetch_all(kDeletedWithFile, database::node_from_row, workspace_id);
  if (!deleted) return std::unexpected(deleted.error().to_error());
  auto roots = workspaces::note_vault_roots(pool, workspace_id);
  if (!roots) return std::unexpected(roots.error());
  std::int64_t revived = 0;
  for (const auto& note : *deleted) {
    auto done = revive(pool, note, *roots);
    if (!done) return std::unexpected(done.error());
    if (*done) ++revived;
  }
  if (revived > 0) {
    core::print_line(stdout, "[SyncMissing] Restored {} soft-deleted nodes with existing files", revived);
  }

  auto notes = pool.fetch_all(kLiveNotes, live_note);
  if (!notes) return std::unexpected(notes.error().to_error());
  std::unordered_set<std::string> known;
  std::uint64_t in_workspace = 0;
  std::vector<links::TitleRow> rows;
  rows.reserve(notes->size());
  for (auto& [row, workspace] : *notes) {
    if (workspace == workspace_id) {
      ++in_workspace;
      if (row.file_path) known.insert(*row.file_path);
    }
    rows.push_back(std::move(row));
  }
  notes->clear();
  core::print_line(stdout, "[SyncMissing] Found {} existing nodes with file paths", known.size());

  // The files are read from this descriptor of the folder: never through ".." nor a link out.
  auto folder = workspaces::HeldFolder::open(vault_path);
  Run run{.folder = folder ? &*folder : nullptr, .workspace_id = workspace_id, .next_place = in_workspace,
          .live = links::LiveTitles(std::move(rows)), .created = {}, .pending = {}};
  std::vector<WalkedFile> files;
  for (auto& walked : folder ? folder->markdown_files() : std::vector<workspaces::FoundFile>()) {
    std::string path = core::to_valid_utf8(walked.path);
    if (!known.contains(path)) files.push_back({std::move(walked), std::move(path)});
  }
  for (std::size_t start = 0; start < files.size(); start += kFilesPerBatch) {
    const auto batch = std::span<const WalkedFile>(files).subspan(start, std::min(kFilesPerBatch, files.size() - start));
    if (auto done = take_in_batch(pool, batch, run); !done) return std::unexpected(done.error());
  }
  core::print_line(stdout, "[SyncMissing] Created {} new nodes", run.created.size());
  return std::move(run.created);
}

}  // namespace kavex::nodes
