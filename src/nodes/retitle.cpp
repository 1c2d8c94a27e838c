// Retitling a note: the title, then the file's new name, then the links that waited for the new
// title, then the notes that link to it. Separate steps without a shared transaction; a rename
// that fails takes the title back, so a second call does the whole retitle. A linking note that
// cannot be saved does not stop the others.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>
#include <filesystem>
#include <span>
#include <unordered_set>

#include "nodes/file_names.hpp"
#include "core/log_line.hpp"
#include "core/time.hpp"
#include "database/database.hpp"
#include "database/queries.hpp"
#include "links/links.hpp"
#include "links/retitled_links.hpp"
#include "nodes/nodes.hpp"
#include "workspaces/path_guard.hpp"
#include "workspaces/vault_watcher.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/note_files.hpp"
#include "platform/trash_moves.hpp"

namespace kavex::nodes {

namespace {

constexpr std::string_view kUpdateTitle = "UPDATE nodes SET title = ?, updated_at = ? WHERE id = ?";

// Moves the running watcher's checksum entry of the file about to be renamed, so that the rename
// itself is not reported as a delete and a create.
void move_watcher_checksum(workspaces::WatcherState& state, const std::string& old_path,
                           const std::string& new_path) {
  std::lock_guard lock(state.mu);
  if (!state.watcher) return;
  state.watcher->record_checksum(old_path, new_path);
}

// Stores the title, renames the file, resolves the links waiting for the new title. `old` is the
// note as it was (none when no live note had the id): a failed rename puts its title and
// updated_at back, leaving the note as it was.
core::Result<std::optional<std::string>> apply_title_change(database::Pool& pool, const std::string& id,
                                                            const std::string& title, const std::optional<Node>& old,
                                                            const BeforeRename& before_rename) {
  auto stored = pool.execute(kUpdateTitle, title, core::unix_seconds_now(), id);
  if (!stored) return std::unexpected(stored.error().to_error());
  auto note = database::get_node_by_id(pool, id);
  if (!note) return std::unexpected(note.error().to_error());
  if (!*note) return std::optional<std::string>();
  auto renamed = rename_note_file(pool, **note, before_rename);
  if (!renamed) {
    if (old) {
      if (auto back = pool.execute(kUpdateTitle, old->title, old->updated_at, id); !back) {
        core::print_line(stderr, "[UpdateTitle] The old title of {} could not be put back: {}", id,
                         back.error().display());
      }
    }
    return renamed;
  }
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
  // The watcher's entry follows the file back when it keeps, or gets back, its old name.
  const auto moved_back = [&] { before_rename(target, current); };
  auto moved = platform::rename_no_replace_at(from, *to);
  if (!moved) {
    moved_back();
    return core::fail(moved.error().os_text);
  }
  if (*moved == platform::RenameOutcome::TargetTaken) {  // taken since the test above
    moved_back();
    return none;
  }

  // The row must follow the file: when the new path cannot be stored, the file goes back to the
  // name the row still holds, or the note would lose its file.
  auto undo = [&] {
    if (auto back = platform::rename_no_replace_at(*to, from); back && *back == platform::RenameOutcome::Renamed) {
      moved_back();
    }
  };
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

core::Result<Relinked> relink_linking_notes(database::Pool& pool, const std::string& id, const std::string& old_title,
                                            const std::string& new_title, const links::TitleIndex& before,
                                            workspaces::LocksState& locks, core::AppHandle& app) {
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
  if (candidates.empty()) return Relinked{};
  auto rows = links::load_title_rows(pool);
  if (!rows) return std::unexpected(rows.error().to_error());
  const links::TitleIndex after = links::build_title_index(std::span<const links::TitleRow>(*rows));

  Relinked out;
  std::vector<std::string> failures;  // "{title}: {error}" of each note whose save failed
  std::vector<ContentToSave> to_save;
  std::vector<std::string> titles;  // of each note in to_save
  for (const auto& other : candidates) {
    auto linking = database::get_node_by_id(pool, other);
    if (!linking) return std::unexpected(linking.error().to_error());
    if (!*linking) continue;
    const std::string text = (*linking)->markdown_content.value_or("");
    auto rewritten = links::retarget_links_to_note(text, old_title, new_title, id, before, after);
    if (rewritten.left > 0) {
      core::print_line(stderr,
                       "[UpdateTitle] Left {} links in {} unchanged: the new title cannot be linked to unambiguously",
                       rewritten.left, (*linking)->title);
      out.left.push_back({.id = other, .title = (*linking)->title});
    }
    if (rewritten.text == text) continue;
    to_save.push_back({.id = other, .content = std::move(rewritten.text)});
    titles.push_back((*linking)->title);
  }
  // Saved together: one journal entry and one transaction for many files, instead of a round
  // of each per note. One note that cannot be saved (its file locked, say) must not keep the
  // others' links stale.
  auto saved = update_node_contents_body(pool, to_save, locks, app);
  for (std::size_t i = 0; i < to_save.size(); ++i) {
    if (!saved[i]) {
      failures.push_back(fmt::format("{}: {}", titles[i], saved[i].error().text));
      continue;
    }
    out.relinked.push_back({.id = to_save[i].id, .content = std::move(to_save[i].content)});
  }
  if (!failures.empty()) {
    return core::fail(fmt::format("Retitled, but the links in {} notes could not be updated: {}", failures.size(),
                                  fmt::join(failures, "; ")));
  }
  return out;
}

core::Result<database::TitleUpdateResult> update_node_title(database::Pool& pool, const std::string& id,
                                                            const std::string& title,
                                                            workspaces::WatcherState& watcher,
                                                            workspaces::LocksState& locks, core::AppHandle& app) {
  auto note = database::get_node_by_id(pool, id);
  if (!note) return std::unexpected(note.error().to_error());
  const bool relinks = *note && (*note)->title != title;
  // What every link meant before the change: a link is carried over only when it meant this note.
  links::TitleIndex before;
  if (relinks) {
    auto rows = links::load_title_rows(pool);
    if (!rows) return std::unexpected(rows.error().to_error());
    before = links::build_title_index(std::span<const links::TitleRow>(*rows));
  }

  const BeforeRename before_rename = [&watcher](const std::string& from, const std::string& to) {
    move_watcher_checksum(watcher, from, to);
  };
  auto file_path = apply_title_change(pool, id, title, *note, before_rename);
  if (!file_path) return std::unexpected(file_path.error());
  database::TitleUpdateResult result{.file_path = std::move(*file_path)};
  if (*note) {
    // Left with the old title, the file's front matter would name the note by it to the next
    // reader of the file, this program's own file-change handling included.
    auto written = write_front_matter_title(pool, id, title, locks, app);
    if (!written) {
      core::print_line(stderr, "[UpdateTitle] The front matter of {} keeps its old title: {}",
                       result.file_path.value_or((*note)->file_path.value_or("")), written.error().text);
    } else if (*written) {
      result.content = std::move((*written)->content);
      result.checksum = std::move((*written)->checksum);
    }
  }
  if (relinks) {
    auto relinked = relink_linking_notes(pool, id, (*note)->title, title, before, locks, app);
    resettle_after_retitle(pool, id);
    if (!relinked) return std::unexpected(relinked.error());
    result.relinked = std::move(relinked->relinked);
    result.left = std::move(relinked->left);
  }
  return result;
}

}  // namespace kavex::nodes
