// Retitling a note: the title, then the file's new name, then the links that waited for the new
// title, then the notes that link to it. Separate steps without a shared transaction: a failure
// leaves the steps before it done, and a second call completes the rest.

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <unordered_set>

#include "nodes/file_names.hpp"
#include "core/log_line.hpp"
#include "core/time.hpp"
#include "database/database.hpp"
#include "database/queries.hpp"
#include "links/links.hpp"
#include "links/wikilink_patterns.hpp"
#include "nodes/nodes.hpp"
#include "workspaces/path_guard.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/note_files.hpp"
#include "platform/trash_moves.hpp"

namespace kavex::nodes {

namespace {

constexpr std::string_view kUpdateTitle = "UPDATE nodes SET title = ?, updated_at = ? WHERE id = ?";

// Moves the watcher's checksum entry of the renamed file. The watcher itself arrives with the
// vault synchronisation; until then none ever runs, and there is no entry to move.
void move_watcher_checksum(workspaces::WatcherState& state, const std::string& /*old_path*/,
                           const std::string& /*new_path*/) {
  std::lock_guard lock(state.mu);
  if (!state.watcher) return;
  // Seam: hand `state.watcher`, old and new path to the watcher's record_checksum here.
}

// Stores the title, renames the file, resolves the links waiting for the new title.
core::Result<std::optional<std::string>> apply_title_change(database::Pool& pool, const std::string& id,
                                                            const std::string& title,
                                                            const BeforeRename& before_rename) {
  auto stored = pool.execute(kUpdateTitle, title, core::unix_seconds_now(), id);
  if (!stored) return std::unexpected(stored.error().to_error());
  auto note = database::get_node_by_id(pool, id);
  if (!note) return std::unexpected(note.error().to_error());
  if (!*note) return std::optional<std::string>();
  auto renamed = rename_note_file(pool, **note, before_rename);
  if (!renamed) return renamed;
  // The new title with the file path it had before the rename: links to either answer.
  if (auto resolved = links::resolve_pending_wikilinks(pool, **note); !resolved) {
    core::print_line(stderr, "[UpdateTitle] pending link resolution failed: {}", resolved.error().text);
  }
  return renamed;
}

// Once the linking notes are rewritten, the links that reached the note by a key it gave up (its
// old title, its old file name) and its own links are bound again, as are links that its new
// file name answers.
void resettle_after_retitle(database::Pool& pool, const std::string& id) {
  if (auto settled = links::resettle_wikilinks_around(pool, id); !settled) {
    core::print_line(stderr, "[UpdateTitle] pending link resolution failed: {}", settled.error().text);
  }
}

}  // namespace

core::Result<std::optional<std::string>> rename_note_file(database::Pool& pool, const Node& note,
                                                          const BeforeRename& before_rename) {
  const std::optional<std::string> none;
  if (!note.file_path) return none;
  const std::string& current = *note.file_path;
  // Reached from the synchronised vault's root: the file renamed is the one judged, in a folder
  // below the root, whatever link is swapped in meanwhile.
  auto reached = workspaces::reach_note_file(current, synced_vault_roots(pool, note), false);
  if (!reached) return core::fail(reached.error().display());
  if (!*reached) return none;
  switch (platform::entry_kind((*reached)->place)) {
    case platform::EntryKind::Missing: return none;
    case platform::EntryKind::Link:
    case platform::EntryKind::Other: report_not_a_note_file(current); return none;
    case platform::EntryKind::Regular: break;
  }
  const platform::Place& from = (*reached)->place;
  const std::string name = nodes::sanitize_file_name(note.title);
  // A name the file system cannot hold is treated like a taken one: the file keeps its name.
  if (name.size() > platform::kMaxFileNameBytes || name.find('\0') != std::string::npos) return none;
  if (from.name == name) return none;
  auto to = platform::sibling(from, name);
  if (!to) return core::fail(to.error().os_text);
  if (platform::entry_kind(*to) != platform::EntryKind::Missing) return none;
  const std::string target = (std::filesystem::path(current).parent_path() / name).string();

  before_rename(current, target);
  auto moved = platform::rename_no_replace_at(from, *to);
  if (!moved) return core::fail(moved.error().os_text);
  if (*moved == platform::RenameOutcome::TargetTaken) return none;  // taken since the test above

  // The row must follow the file: when the new path cannot be stored, the file goes back to the
  // name the row still holds, or the note would lose its file.
  auto undo = [&] { (void)platform::rename_no_replace_at(*to, from); };
  std::string checksum;
  if (note.checksum) {
    checksum = *note.checksum;  // a rename leaves the bytes as they were
  } else {
    auto opened = platform::open_regular_at(*to, target);
    auto computed = opened ? platform::checksum_of(*opened) : platform::FsResult<std::string>(std::unexpected(opened.error()));
    if (!computed) {
      undo();
      return core::fail(computed.error().display());
    }
    checksum = std::move(*computed);
  }
  auto stored = database::update_node_file_and_checksum(pool, note.id, target, checksum);
  if (!stored) {
    undo();
    return std::unexpected(stored.error().to_error());
  }
  return std::optional<std::string>(target);
}

core::Result<std::vector<database::RelinkedNode>> relink_linking_notes(database::Pool& pool, const std::string& id,
                                                                        const std::string& old_title,
                                                                        const std::string& new_title) {
  auto edges = database::get_node_edges(pool, id);
  if (!edges) return std::unexpected(edges.error().to_error());
  // Any edge may stand in for a wikilink (a wikilink adds no edge beside an existing one), so
  // every note at the other end of one is a candidate; its text decides.
  std::vector<std::string> candidates;
  std::unordered_set<std::string> seen;
  for (const auto& e : *edges) {
    const std::string& other = e.source_node_id == id ? e.target_node_id : e.source_node_id;
    if (seen.insert(other).second) candidates.push_back(other);
  }
  std::vector<database::RelinkedNode> relinked;
  for (const auto& other : candidates) {
    auto linking = database::get_node_by_id(pool, other);
    if (!linking) return std::unexpected(linking.error().to_error());
    if (!*linking) continue;
    const std::string text = (*linking)->markdown_content.value_or("");
    std::string rewritten = links::retarget_wikilinks(text, old_title, new_title);
    if (rewritten == text) continue;
    auto saved = update_node_content_body(pool, other, rewritten);
    if (!saved) return std::unexpected(saved.error());
    relinked.push_back({.id = other, .content = std::move(rewritten)});
  }
  return relinked;
}

core::Result<database::TitleUpdateResult> update_node_title(database::Pool& pool, const std::string& id,
                                                            const std::string& title,
                                                            workspaces::WatcherState& watcher) {
  auto note = database::get_node_by_id(pool, id);
  if (!note) return std::unexpected(note.error().to_error());
  const std::optional<std::string> old_title = *note ? std::optional((*note)->title) : std::nullopt;

  const BeforeRename before_rename = [&watcher](const std::string& from, const std::string& to) {
    move_watcher_checksum(watcher, from, to);
  };
  auto file_path = apply_title_change(pool, id, title, before_rename);
  if (!file_path) return std::unexpected(file_path.error());
  database::TitleUpdateResult result{.file_path = std::move(*file_path)};
  if (old_title && *old_title != title) {
    auto relinked = relink_linking_notes(pool, id, *old_title, title);
    resettle_after_retitle(pool, id);
    if (!relinked) return std::unexpected(relinked.error());
    result.relinked = std::move(*relinked);
  }
  return result;
}

}  // namespace kavex::nodes
