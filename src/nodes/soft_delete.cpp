// Soft deletion and restore. The row keeps everything but deleted_at; the note's file goes into
// the trash folder beside it and comes back on restore. The file always moves before the row
// changes, in both directions, so a second call repairs an interrupted one.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "workspaces/path_guard.hpp"
#include "core/log_line.hpp"
#include "core/time.hpp"
#include "database/database.hpp"
#include "database/queries.hpp"
#include "nodes/nodes.hpp"
#include "platform/beneath.hpp"
#include "platform/trash_moves.hpp"

namespace kavex::nodes {

namespace {

constexpr std::string_view kMarkDeleted = "UPDATE nodes SET deleted_at = ? WHERE id = ?";
constexpr std::string_view kClearDeleted = "UPDATE nodes SET deleted_at = NULL WHERE id = ?";
constexpr std::string_view kStoredChecksum = "SELECT checksum FROM nodes WHERE id = ? AND checksum IS NOT NULL";
constexpr std::string_view kDeletedInWorkspace =
    "SELECT * FROM nodes WHERE deleted_at IS NOT NULL AND workspace_id = ? ORDER BY deleted_at DESC";
constexpr std::string_view kDeletedWithFiles =
    "SELECT * FROM nodes WHERE deleted_at IS NOT NULL AND workspace_id = ? AND file_path IS NOT NULL";
// A row deleted or not: its workspace holds, not the one a caller's copy of the record names.
constexpr std::string_view kNodeDeletedOrNot = "SELECT * FROM nodes WHERE id = ?";

// Ids per IN list: far below SQLite's variable limit (32766 in 3.40, 999 in older builds), with
// room for the one deleted_at placeholder.
constexpr std::size_t kIdsPerStatement = 500;

std::string placeholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

// Binds a run of ids to a prepared IN statement after `first` leading values.
template <class... Lead>
void bind_ids(database::Statement& stmt, std::span<const std::string> ids, const Lead&... lead) {
  int index = 0;
  (stmt.bind(++index, lead), ...);
  for (const auto& id : ids) stmt.bind(++index, id);
}

core::Result<void> trash_error_text(core::Result<void, platform::TrashMoveError> moved);

// Moves the note's file into the trash when it is ours to move: a regular file below its
// workspace's vault, or, for a note of no workspace, below any vault or dropped onto the window.
// A row may name any file (an older release stored any path), and deleting a note must never
// carry off a file elsewhere, a dotfile in the home folder say, nor a folder or the vault itself.
// The file is reached through descriptors from the vault root (or the dropped item's folder), so a
// link swapped in meanwhile cannot lead the move out of it.
core::Result<void> trash_note_file(const std::string& path, const std::vector<std::string>& vault_roots,
                                   bool dropped_too) {
  auto reached = workspaces::reach_note_file(path, vault_roots, dropped_too);
  if (!reached) return core::fail(reached.error().display());
  if (!*reached) return {};
  switch (platform::entry_kind((*reached)->place)) {
    case platform::EntryKind::Missing: return {};
    case platform::EntryKind::Link:
    case platform::EntryKind::Other: report_not_a_note_file(path); return {};
    case platform::EntryKind::Regular: break;
  }
  return trash_error_text(platform::move_to_trash_at((*reached)->place, kTrashDirName));
}

// `trash_note_file` for the files of one deletion: each folder is reached, and its trash folder
// made and opened, once; each file is then judged once, from the folder's descriptor that the
// move renames it from.
class NoteTrasher {
 public:
  NoteTrasher(const std::vector<std::string>& vault_roots, bool dropped_too) : reacher_(vault_roots, dropped_too) {}

  core::Result<void> trash(const std::string& path) {
    auto reached = reacher_.reach(path);
    if (!reached) return core::fail(reached.error().display());
    if (*reached == nullptr) return {};
    const platform::Place& place = (*reached)->place;
    switch (platform::entry_kind(place)) {
      case platform::EntryKind::Missing: return {};
      case platform::EntryKind::Link:
      case platform::EntryKind::Other: report_not_a_note_file(path); return {};
      case platform::EntryKind::Regular: break;
    }
    const std::string& entry = (*reached)->path;
    const std::string folder = entry.substr(0, entry.rfind('/'));
    for (int attempt = 0;; ++attempt) {
      auto it = trash_dirs_.find(folder);
      const bool fresh = it == trash_dirs_.end();
      if (fresh) {
        auto opened = platform::open_trash_beside(place, kTrashDirName);
        if (!opened) return trash_error_text(std::unexpected(opened.error()));
        it = trash_dirs_.emplace(folder, std::move(*opened)).first;
      }
      auto moved = platform::move_into_trash(place, it->second);
      if (moved || fresh || attempt > 0) return trash_error_text(std::move(moved));
      trash_dirs_.erase(it);  // the trash folder went away since it was opened: make it again
    }
  }

 private:
  workspaces::NoteFileReacher reacher_;
  std::unordered_map<std::string, platform::UniqueFd> trash_dirs_;  // by canonical folder
};

core::Result<void> trash_error_text(core::Result<void, platform::TrashMoveError> moved) {
  if (moved) return {};
  switch (moved.error().step) {
    case platform::TrashMoveError::Step::CreateDir:
      return core::fail(fmt::format("Failed to create trash dir: {}", moved.error().os_text));
    case platform::TrashMoveError::Step::Move:
      return core::fail(fmt::format("Failed to move file to trash: {}", moved.error().os_text));
  }
  std::unreachable();
}

core::Result<void> step_done(database::DbResult<std::int64_t> done) {
  if (!done) return std::unexpected(done.error().to_error());
  return {};
}

}  // namespace

namespace {

// Brings the note's own file back from the trash, through descriptors from the vault root that
// holds its folder; the stored checksum tells it among files of the same name. A folder gone, or
// a place that is no note file's (a vault itself), moves nothing.
core::Result<void> restore_note_file(const Node& note, const std::optional<std::string>& checksum,
                                     const std::vector<std::string>& vault_roots) {
  auto reached = workspaces::reach_note_file(*note.file_path, vault_roots, false);
  if (!reached) return core::fail(reached.error().display());
  if (!*reached) return {};
  if ((*reached)->place.name == ".") {
    report_not_a_note_file(*note.file_path);
    return {};
  }
  auto moved = platform::move_from_trash_at((*reached)->place, kTrashDirName, checksum);
  if (!moved) return core::fail(fmt::format("Failed to restore file from trash: {}", moved.error()));
  return {};
}

}  // namespace

core::Result<void> validate_restore_target(const std::string& folder, const std::vector<std::string>& vault_roots) {
  const std::filesystem::path dir(folder);
  if (!dir.is_absolute()) return core::fail("Access denied: target folder must be an absolute path");
  for (const auto& component : dir) {
    if (component == "..") return core::fail("Access denied: target folder must not contain '..'");
  }
  std::filesystem::path place = dir;
  while (!platform::exists_following_links(place.string())) {
    if (!place.has_relative_path()) return core::fail("Invalid target folder");
    place = place.parent_path();
  }
  auto admitted = workspaces::path_within_vaults(place.string(), vault_roots);
  if (!admitted) return std::unexpected(admitted.error());
  return {};
}

TrashOutcome trash_files_of_nodes(const std::vector<Node>& notes, const RootsOf& roots_of) {
  TrashOutcome outcome;
  // One trasher for each workspace met, over that workspace's vault alone.
  struct Trasher {
    std::vector<std::string> roots;
    std::optional<NoteTrasher> trasher;
  };
  std::map<std::optional<std::string>, Trasher> trashers;
  for (const auto& note : notes) {
    if (note.file_path) {
      auto [at, fresh] = trashers.try_emplace(note.workspace_id);
      if (fresh) {
        auto roots = roots_of(note.workspace_id);
        if (!roots) {
          outcome.failures.push_back(fmt::format("{}: {}", note.title, roots.error().text));
          trashers.erase(at);
          continue;
        }
        at->second.roots = std::move(*roots);  // a map's element stays put: the trasher keeps a reference
        at->second.trasher.emplace(at->second.roots, !note.workspace_id);
      }
      auto moved = at->second.trasher->trash(*note.file_path);
      if (!moved) {
        outcome.failures.push_back(fmt::format("{}: {}", note.title, moved.error().text));
        continue;
      }
    }
    outcome.ids.push_back(note.id);
  }
  return outcome;
}

core::Result<void> delete_node(database::Pool& pool, const std::string& id) {
  auto note = database::get_node_by_id(pool, id);
  if (!note) return core::fail(fmt::format("Could not read node {}: {}", id, note.error().display()));
  // The mark is stored before the file moves: a kill in between leaves a deleted note whose file
  // is still in place, which a restore takes back by clearing the mark, never a live note whose
  // file sits in the trash. A move that fails takes the mark back.
  if (auto marked = step_done(pool.execute(kMarkDeleted, core::unix_seconds_now(), id)); !marked) return marked;
  if (*note && (*note)->file_path) {
    auto unmark = [&] { (void)pool.execute(kClearDeleted, id); };
    auto roots = workspaces::note_vault_roots(pool, (*note)->workspace_id);
    if (!roots) {
      unmark();
      return std::unexpected(roots.error());
    }
    auto moved = trash_note_file(*(*note)->file_path, *roots, !(*note)->workspace_id);
    if (!moved) {
      unmark();
      return moved;
    }
  }
  return {};
}

core::Result<std::vector<std::string>> delete_nodes(database::Pool& pool, const std::vector<std::string>& ids) {
  std::vector<Node> found;
  for (std::size_t at = 0; at < ids.size(); at += kIdsPerStatement) {
    const std::span<const std::string> chunk(ids.data() + at, std::min(kIdsPerStatement, ids.size() - at));
    const std::string sql = fmt::format("SELECT * FROM nodes WHERE id IN ({}) AND deleted_at IS NULL",
                                        placeholders(chunk.size()));
    auto conn = pool.acquire();
    if (!conn) return std::unexpected(conn.error().to_error());
    auto stmt = (*conn)->prepare(sql);
    if (!stmt) return std::unexpected(stmt.error().to_error());
    bind_ids(**stmt, chunk);
    for (;;) {
      auto more = (*stmt)->step();
      if (!more) return std::unexpected(more.error().to_error());
      if (!*more) break;
      auto note = database::node_from_row((*stmt)->row());
      if (!note) return std::unexpected(note.error().to_error());
      found.push_back(std::move(*note));
    }
  }

  // Every mark is committed before any file moves: a kill in between leaves deleted notes whose
  // files are still in place (a restore takes them back), never live notes whose files sit in the
  // trash. The notes whose files could not move are then made live again.
  auto tx = database::Transaction::begin(pool);
  if (!tx) return std::unexpected(tx.error().to_error());
  const std::int64_t now = core::unix_seconds_now();
  for (std::size_t at = 0; at < ids.size(); at += kIdsPerStatement) {
    const std::span<const std::string> chunk(ids.data() + at, std::min(kIdsPerStatement, ids.size() - at));
    const std::string sql =
        fmt::format("UPDATE nodes SET deleted_at = ? WHERE id IN ({})", placeholders(chunk.size()));
    auto stmt = (*tx)->prepare(sql);
    if (!stmt) return std::unexpected(stmt.error().to_error());
    bind_ids(**stmt, chunk, now);
    auto done = (*stmt)->step();
    if (!done) return std::unexpected(done.error().to_error());
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error().to_error());

  TrashOutcome trashed = trash_files_of_nodes(
      found, [&](const std::optional<std::string>& workspace) { return workspaces::note_vault_roots(pool, workspace); });
  const std::unordered_set<std::string> moved_ids(trashed.ids.begin(), trashed.ids.end());
  std::unordered_set<std::string> found_ids;
  for (const auto& note : found) {
    found_ids.insert(note.id);
    if (!moved_ids.contains(note.id)) (void)pool.execute(kClearDeleted, note.id);
  }
  std::vector<std::string> marked = std::move(trashed.ids);
  for (const auto& id : ids) {
    if (!found_ids.contains(id)) marked.push_back(id);
  }
  const std::string failures = fmt::format("{}", fmt::join(trashed.failures, "; "));
  if (marked.empty()) return core::fail(fmt::format("No nodes deleted. Could not move to trash: {}", failures));

  if (!trashed.failures.empty()) {
    return core::fail(
        fmt::format("Deleted {} of {} nodes. Could not move to trash: {}", marked.size(), ids.size(), failures));
  }
  return marked;
}

core::Result<void> restore_node(database::Pool& pool, const Node& node) {
  if (node.file_path) {
    const std::filesystem::path path(*node.file_path);
    if (path.has_relative_path()) {  // "" and a bare root have no parent folder
      // The file comes back into the vault of the row's own workspace, whatever the copy says.
      auto stored = pool.fetch_optional(kNodeDeletedOrNot, database::node_from_row, node.id);
      if (!stored) return std::unexpected(stored.error().to_error());
      auto roots = workspaces::note_vault_roots(pool, *stored ? (**stored).workspace_id : node.workspace_id);
      if (!roots) return std::unexpected(roots.error());
      auto valid = validate_restore_target(path.parent_path().string(), *roots);
      if (!valid) return valid;
      // The row's checksum, not the caller's copy of the record: only its id and file_path count.
      auto checksum = pool.fetch_optional(kStoredChecksum, database::one_text, node.id);
      if (!checksum) return std::unexpected(checksum.error().to_error());
      auto moved = restore_note_file(node, *checksum, *roots);
      if (!moved) return moved;
    }
  }
  auto done = step_done(pool.execute(kClearDeleted, node.id));
  if (!done) return done;
  after_node_restored(pool, node.id);
  return {};
}

core::Result<std::vector<Node>> get_deleted_nodes(database::Pool& pool, const std::string& workspace_id) {
  return database::to_result(pool.fetch_all(kDeletedInWorkspace, database::node_from_row, workspace_id));
}

core::Result<std::int64_t> restore_nodes_with_files(database::Pool& pool, const std::string& workspace_id) {
  auto nodes = pool.fetch_all(kDeletedWithFiles, database::node_from_row, workspace_id);
  if (!nodes) return std::unexpected(nodes.error().to_error());
  auto roots = workspaces::note_vault_roots(pool, workspace_id);
  if (!roots) return std::unexpected(roots.error());
  std::int64_t restored = 0;
  for (const auto& note : *nodes) {
    // Only a regular file reached from the workspace's vault brings a note back: a stored path
    // outside it is never looked at, and a link there is no note file.
    auto reached = workspaces::reach_note_file(*note.file_path, *roots, false);
    if (!reached) {
      core::print_line(stderr, "Not restoring {}: {}", *note.file_path, reached.error().display());
      continue;
    }
    if (!*reached) {
      if (workspaces::entry_path(*note.file_path)) {
        core::print_line(stderr, "Not restoring {}: {}", *note.file_path,
                         platform::FsError{.kind = platform::FsError::Kind::Escapes}.display());
      }
      continue;
    }
    if (platform::entry_kind((*reached)->place) != platform::EntryKind::Regular) continue;
    auto done = step_done(pool.execute(kClearDeleted, note.id));
    if (!done) return std::unexpected(done.error());
    after_node_restored(pool, note.id);
    ++restored;
  }
  return restored;
}

}  // namespace kavex::nodes
