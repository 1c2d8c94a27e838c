// Saving a note's text, and writing it back into the note's file when that file is synchronised.
// The file is written before the row, so a lock or a write failure leaves the row untouched; the
// save journal covers a kill between the two, or in the middle of the write.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "workspaces/command_error.hpp"
#include "workspaces/edit_locks.hpp"
#include "workspaces/path_guard.hpp"
#include "workspaces/vault_watcher.hpp"
#include "core/checksum.hpp"
#include "core/log_line.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "database/queries.hpp"
#include "documents/front_matter.hpp"
#include "links/links.hpp"
#include "links/wikilink_patterns.hpp"
#include "nodes/nodes.hpp"
#include "nodes/outside_edits.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"

namespace kavex::nodes {

namespace {

constexpr std::string_view kUpdateContent = "UPDATE nodes SET markdown_content = ?, updated_at = ? WHERE id = ?";

core::Result<std::optional<std::string>> fs_failure(const platform::FsError& error) {
  if (error.kind == platform::FsError::Kind::Link || error.kind == platform::FsError::Kind::Escapes) {
    return core::fail(error.display());
  }
  return std::unexpected(workspaces::CommandError::from(error).to_error());
}

// The row takes the text, and the checksum when a file was written.
template <typename On>
database::DbResult<std::int64_t> store_statement(On& on, const std::string& id, const std::string& content,
                                                 const std::optional<std::string>& checksum) {
  if (checksum) {
    return on.execute(database::sql::kUpdateNodeContentAndChecksum, content, *checksum, core::unix_seconds_now(), id);
  }
  return on.execute(kUpdateContent, content, core::unix_seconds_now(), id);
}

// `store_statement`, with `with_row` in the same transaction.
database::DbResult<void> store_row(database::Pool& pool, const std::string& id, const std::string& content,
                                   const std::optional<std::string>& checksum,
                                   const std::function<void(database::Connection&)>& with_row) {
  if (!with_row) {
    auto done = store_statement(pool, id, content, checksum);
    if (!done) return std::unexpected(done.error());
    return {};
  }
  auto tx = database::Transaction::begin(pool);
  if (!tx) return std::unexpected(tx.error());
  if (auto done = store_statement(tx->conn(), id, content, checksum); !done) return std::unexpected(done.error());
  with_row(tx->conn());
  return tx->commit();
}

core::Result<std::optional<std::string>> store_text_only(database::Pool& pool, const std::string& id,
                                                         const std::string& content, const SaveHooks& hooks) {
  auto stored = store_row(pool, id, content, std::nullopt, hooks.with_row);
  if (!stored) return std::unexpected(stored.error().to_error());
  return std::optional<std::string>();
}

}  // namespace

void report_not_a_note_file(const std::string& path) {
  core::print_line(stderr, "Not a note file: {}", path);
}

std::vector<std::string> synced_vault_roots(database::Pool& pool, const Node& note) {
  std::vector<database::Workspace> candidates;
  if (note.workspace_id) {
    auto found = database::get_workspace_by_id(pool, *note.workspace_id);
    if (found && *found) candidates.push_back(std::move(**found));
  } else {
    auto all = database::get_all_workspaces(pool);
    if (all) candidates = std::move(*all);
  }
  std::erase_if(candidates, [](const database::Workspace& w) { return !w.sync_enabled; });
  return workspaces::canonical_vault_roots(candidates);
}

bool file_in_synced_vault(database::Pool& pool, const Node& note, const std::string& file_path) {
  if (!platform::canonical_path(file_path)) return false;
  const auto roots = synced_vault_roots(pool, note);
  return std::ranges::any_of(roots, [&](const std::string& root) {
    return workspaces::path_within_vaults(file_path, {root}).has_value();
  });
}

namespace {

// A note file opened for a save: reached from the synchronised vault's root, judged a regular file,
// locked, with its identity and the text it holds now. The write and the row follow; a record of
// the pending write belongs between this open and the write, and is dropped after the row.
struct SaveTarget {
  platform::Place place;
  platform::UniqueFd fd;
  platform::FileIdentity identity;
  std::optional<std::string> old_bytes;  // what it holds now; none when they could not be read
  std::string old_text;  // "" when the file is not UTF-8 text: the new text then goes in bare
  std::string old_checksum;  // of the bytes it holds now; "" when they could not be read
  bool under_edit_lock = false;  // `fd` shares the note's own edit lock: never unlock it
};

// Who opens the note's file: a save brings it back from the trash folder when it is found there
// instead, reports a folder at its path and refuses a link; a retitle, whose rename has judged
// the path already, passes over all three.
enum class Opener { Save, Retitle };

// How long a retitle waits for its file's lock. The rename it has just made sends the vault
// watcher to hash the file under a shared lock, for a moment; a lock held longer is another
// program's, and the file keeps its old title.
constexpr auto kRetitleLockWait = std::chrono::seconds(2);
constexpr auto kRetitleLockPoll = std::chrono::milliseconds(10);

// The note's file to save into, or nothing when only the row takes the text (no file, a file
// outside every synchronised vault, a folder: the last reported as "Not a note file: {path}").
core::Result<std::optional<SaveTarget>> open_save_target(database::Pool& pool, const Node& note,
                                                         workspaces::LocksState& locks, Opener opener = Opener::Save) {
  const bool save = opener == Opener::Save;
  const std::string& path = *note.file_path;
  auto reached = workspaces::reach_note_file(path, synced_vault_roots(pool, note), false);
  if (!reached) return std::unexpected(fs_failure(reached.error()).error());
  if (!*reached) return std::optional<SaveTarget>();
  auto kind = platform::entry_kind((*reached)->place);
  if (save && kind == platform::EntryKind::Missing && (*reached)->place.name != ".") {
    // A live note whose file sits in the trash (an older release moved it before marking the row):
    // the file comes back, and the save goes into it rather than into a missing path.
    auto back = platform::move_from_trash_at((*reached)->place, kTrashDirName, note.checksum);
    if (!back) return core::fail(fmt::format("Failed to restore file from trash: {}", back.error()));
    kind = platform::entry_kind((*reached)->place);
  }
  switch (kind) {
    case platform::EntryKind::Missing: return std::optional<SaveTarget>();
    case platform::EntryKind::Link:
      if (!save) return std::optional<SaveTarget>();
      return std::unexpected(fs_failure({.kind = platform::FsError::Kind::Link, .path = path}).error());
    case platform::EntryKind::Other:
      if (save) report_not_a_note_file(path);
      return std::optional<SaveTarget>();
    case platform::EntryKind::Regular: break;
  }
  // The file opened here is the one read, judged, written and checksummed: never its name again.
  // The editor's own save goes through the edit lock held for this note on this very file; any
  // other handle is refused by that lock.
  auto held = workspaces::held_edit_lock(locks, note.id, (*reached)->place);
  const bool under_edit_lock = held.has_value();
  auto fd = held ? platform::FsResult<platform::UniqueFd>(std::move(*held)) : platform::open_locked_at((*reached)->place, path);
  if (!save) {
    const auto deadline = std::chrono::steady_clock::now() + kRetitleLockWait;
    while (!fd && fd.error().kind == platform::FsError::Kind::FileLocked && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kRetitleLockPoll);
      fd = platform::open_locked_at((*reached)->place, path);
    }
  }
  if (!fd) {
    if (fd.error().kind != platform::FsError::Kind::NotRegular) return std::unexpected(fs_failure(fd.error()).error());
    if (save) report_not_a_note_file(path);
    return std::optional<SaveTarget>();
  }
  auto identity = platform::identity_of(*fd);
  if (!identity) return std::unexpected(fs_failure(identity.error()).error());
  auto old = platform::read_all(*fd, platform::kMaxUserFileBytes, path);
  std::string old_checksum = old ? core::content_checksum(*old) : std::string();
  std::string old_text = old && core::is_valid_utf8(*old) ? *old : std::string();
  std::optional<std::string> old_bytes = old ? std::optional(std::move(*old)) : std::nullopt;
  return std::optional<SaveTarget>(SaveTarget{std::move((*reached)->place), std::move(*fd), *identity,
                                              std::move(old_bytes), std::move(old_text), std::move(old_checksum),
                                              under_edit_lock});
}

// How many rewrites by another program in the middle of one save are kept before it gives up.
constexpr int kMaxRewritesKept = 100;

// The file's bytes replaced by `text` unless another program rewrote it in place since it was read
// (the journal's sync takes milliseconds): each version found is kept aside first, then compared
// again, so a version is never replaced unseen.
platform::FsResult<void> replace_keeping_rewrites(const Node& note, SaveTarget& target, const std::string& text,
                                                  core::AppHandle& app) {
  if (!target.old_bytes) return platform::replace_content(target.fd, text);
  std::string expected = *target.old_bytes;
  for (int kept = 0; kept < kMaxRewritesKept; ++kept) {
    auto replaced = platform::replace_content_if(target.fd, text, expected, *note.file_path);
    if (!replaced) return std::unexpected(replaced.error());
    if (!*replaced) return {};
    // Empty: caught between another program's truncation and its write, which follows at once.
    if ((*replaced)->empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (auto aside = keep_rewritten_version(note, target.place, **replaced, app); !aside) {
      return std::unexpected(platform::FsError{.kind = platform::FsError::Kind::Io, .os_text = aside.error().text});
    }
    expected = std::move(**replaced);
  }
  return std::unexpected(platform::FsError{.kind = platform::FsError::Kind::Io,
                                           .os_text = "the file keeps changing in another program"});
}

// The bytes a journal entry keeps to tell a torn mix from an outside edit: the old ones, when text.
std::optional<std::string> journaled_old_text(const SaveTarget& target) {
  if (target.old_bytes && core::is_valid_utf8(*target.old_bytes)) return target.old_bytes;
  return std::nullopt;
}

// Writes `text` over the opened file and stores `content` with the checksum of `text` in the row;
// answers that checksum. The journal entry goes to disk before the file changes, and away once
// the row agrees with it.
core::Result<std::optional<std::string>> write_and_store(database::Pool& pool, const Node& note, SaveTarget& target,
                                                         const std::string& content, const std::string& text,
                                                         core::AppHandle& app, const SaveHooks& hooks = {}) {
  auto entry = begin_journaled_save(pool, note.id, *note.file_path, target.identity, target.old_checksum, content, text,
                                    journaled_old_text(target));
  if (!entry) return std::unexpected(entry.error());
  auto written = replace_keeping_rewrites(note, target, text, app);
  std::string checksum = core::content_checksum(text);
  if (written && hooks.after_write) hooks.after_write(*note.file_path, checksum);
  if (!target.under_edit_lock) platform::unlock(target.fd);
  if (!written) {
    end_journaled_save(pool, *entry);  // the space was reserved first: the old text is whole
    return fs_failure(written.error());
  }
  auto stored = store_row(pool, note.id, content, checksum, hooks.with_row);
  // A row that could not be stored keeps the entry: the next start stores it.
  if (!stored) return std::unexpected(stored.error().to_error());
  end_journaled_save(pool, *entry);
  return std::optional<std::string>(std::move(checksum));
}

}  // namespace

// A save of `content` into the note's file: the note, its opened file and the text to write, with
// an outside version already kept aside. Nothing when only the row takes the text.
struct FileSave {
  Node note;
  SaveTarget target;
  std::string text;
};

core::Result<std::optional<FileSave>> prepare_file_save(database::Pool& pool, const std::string& id,
                                                        const std::string& content, workspaces::LocksState& locks,
                                                        core::AppHandle& app) {
  auto note = database::get_node_by_id(pool, id);
  if (!note) return std::unexpected(note.error().to_error());
  if (!*note || !(*note)->file_path) return std::optional<FileSave>();
  auto target = open_save_target(pool, **note, locks);
  if (!target) return std::unexpected(target.error());
  if (!*target) return std::optional<FileSave>();

  std::string text = documents::preserve_front_matter((*target)->old_text, content);
  auto kept = keep_outside_version(**note, (*target)->place, (*target)->old_bytes, (*target)->old_checksum, app);
  if (!kept) return std::unexpected(kept.error());
  return std::optional<FileSave>(FileSave{std::move(**note), std::move(**target), std::move(text)});
}

core::Result<std::optional<std::string>> update_node_content_body(database::Pool& pool, const std::string& id,
                                                                  const std::string& content,
                                                                  workspaces::LocksState& locks, core::AppHandle& app,
                                                                  const SaveHooks& hooks) {
  auto prepared = prepare_file_save(pool, id, content, locks, app);
  if (!prepared) return std::unexpected(prepared.error());
  if (!*prepared) return store_text_only(pool, id, content, hooks);
  return write_and_store(pool, (*prepared)->note, (*prepared)->target, content, (*prepared)->text, app, hooks);
}

core::Result<std::optional<FrontMatterTitle>> write_front_matter_title(database::Pool& pool, const std::string& id,
                                                                      const std::string& title,
                                                                      workspaces::LocksState& locks,
                                                                      core::AppHandle& app) {
  auto note = database::get_node_by_id(pool, id);
  if (!note) return std::unexpected(note.error().to_error());
  if (!*note || !(*note)->file_path) return std::optional<FrontMatterTitle>();
  auto target = open_save_target(pool, **note, locks, Opener::Retitle);
  if (!target) return std::unexpected(target.error());
  if (!*target) return std::optional<FrontMatterTitle>();
  SaveTarget& file = **target;
  auto text = documents::retitle_front_matter(file.old_text, title);
  // An outside edit the program has not read yet is the file's own business: its title key, old
  // or new, reaches the note through that edit.
  const bool outside = (*note)->checksum && *(*note)->checksum != file.old_checksum;
  if (!text || outside) {
    if (!file.under_edit_lock) platform::unlock(file.fd);
    if (text) {
      core::print_line(stderr, "[UpdateTitle] The front matter of {} keeps its old title: the file changed outside",
                       *(*note)->file_path);
    }
    return std::optional<FrontMatterTitle>();
  }
  // A text that carries the block itself is what the file holds: it changes the same way.
  const std::string content = (*note)->markdown_content.value_or("");
  std::optional<std::string> new_content = documents::retitle_front_matter(content, title);
  auto checksum = write_and_store(pool, **note, file, new_content.value_or(content), *text, app);
  if (!checksum) return std::unexpected(checksum.error());
  return std::optional<FrontMatterTitle>(FrontMatterTitle{std::move(new_content), std::move(**checksum)});
}

core::Result<std::optional<std::string>> update_node_content(database::Pool& pool, const std::string& id,
                                                             const std::string& content,
                                                             workspaces::LocksState& locks, core::AppHandle& app) {
  return update_node_content_body(pool, id, content, locks, app);
}

namespace {

// Files held open and locked at once by a batch: well below the usual limit of descriptors.
constexpr std::size_t kFilesPerBatch = 256;

// One group of a batch of saves: every file opened and locked, one journal entry for all of
// them, the writes, then one transaction for every row of the group.
void save_group(database::Pool& pool, std::span<const ContentToSave> saves, workspaces::LocksState& locks,
                core::AppHandle& app, std::span<core::Result<std::optional<std::string>>> out) {
  struct GroupSave {
    std::size_t at;
    FileSave save;
  };
  std::vector<GroupSave> files;
  std::vector<std::size_t> rows_only;
  const auto release = [](GroupSave& f) {
    if (!f.save.target.under_edit_lock) platform::unlock(f.save.target.fd);
  };
  for (std::size_t i = 0; i < saves.size(); ++i) {
    auto prepared = prepare_file_save(pool, saves[i].id, saves[i].content, locks, app);
    if (!prepared) out[i] = std::unexpected(prepared.error());
    else if (!*prepared) rows_only.push_back(i);
    else files.push_back({i, std::move(**prepared)});
  }

  std::optional<JournaledSave> entry;
  if (!files.empty()) {
    std::vector<SaveToJournal> journaled;
    for (const auto& [at, f] : files) {
      journaled.push_back({saves[at].id, *f.note.file_path, f.target.identity, f.target.old_checksum,
                           saves[at].content, f.text, journaled_old_text(f.target)});
    }
    auto begun = begin_journaled_saves(pool, journaled);
    if (!begun) {
      for (auto& f : files) {
        release(f);
        out[f.at] = std::unexpected(begun.error());
      }
      files.clear();
    } else {
      entry = std::move(*begun);
    }
  }
  std::vector<std::pair<std::size_t, std::string>> written;  // position and checksum
  for (auto& f : files) {
    auto done = replace_keeping_rewrites(f.save.note, f.save.target, f.save.text, app);
    release(f);
    if (!done) {
      out[f.at] = fs_failure(done.error());
      continue;
    }
    written.emplace_back(f.at, core::content_checksum(f.save.text));
  }

  const auto stored = [&]() -> database::DbResult<void> {
    auto tx = database::Transaction::begin(pool);
    if (!tx) return std::unexpected(tx.error());
    for (const auto& [at, checksum] : written) {
      auto done = store_statement(tx->conn(), saves[at].id, saves[at].content, checksum);
      if (!done) return std::unexpected(done.error());
    }
    for (const std::size_t at : rows_only) {
      auto done = store_statement(tx->conn(), saves[at].id, saves[at].content, std::nullopt);
      if (!done) return std::unexpected(done.error());
    }
    return tx->commit();
  }();
  if (!stored) {
    // The entry stays: the next start stores the rows of the files written.
    for (const auto& [at, checksum] : written) out[at] = std::unexpected(stored.error().to_error());
    for (const std::size_t at : rows_only) out[at] = std::unexpected(stored.error().to_error());
    return;
  }
  for (auto& [at, checksum] : written) out[at] = std::optional<std::string>(std::move(checksum));
  for (const std::size_t at : rows_only) out[at] = std::optional<std::string>();
  if (entry) end_journaled_save(pool, *entry);
}

}  // namespace

std::vector<core::Result<std::optional<std::string>>> update_node_contents_body(database::Pool& pool,
                                                                                 std::span<const ContentToSave> saves,
                                                                                 workspaces::LocksState& locks,
                                                                                 core::AppHandle& app) {
  std::vector<core::Result<std::optional<std::string>>> out(saves.size(), std::optional<std::string>());
  for (std::size_t from = 0; from < saves.size(); from += kFilesPerBatch) {
    const std::size_t n = std::min(kFilesPerBatch, saves.size() - from);
    save_group(pool, saves.subspan(from, n), locks, app, std::span(out).subspan(from, n));
  }
  return out;
}

core::Result<database::ContentSaveResult> save_node_content(database::Pool& pool, const std::string& id,
                                                            const std::string& content,
                                                            workspaces::WatcherState& watcher,
                                                            workspaces::LocksState& locks, core::AppHandle& app) {
  database::ContentSaveResult out;
  SaveHooks hooks;
  hooks.after_write = [&watcher](const std::string& path, const std::string& checksum) {
    std::lock_guard lock(watcher.mu);
    if (watcher.watcher) watcher.watcher->record_written(path, checksum);
  };
  // The link steps go into the row's own transaction, under a savepoint: one commit for the save,
  // and a failure undoes the link steps alone (the next save or synchronisation does them again).
  hooks.with_row = [&](database::Connection& conn) {
    const auto failed = [&](const std::string& text) {
      core::print_line(stderr, "[Wikilinks] Failed to sync wikilinks for {}: {}", id, text);
      (void)conn.execute_batch("ROLLBACK TO save_links; RELEASE save_links");
      out.edges_added.clear();
      out.edges_removed.clear();
    };
    auto note = database::get_node_by_id(conn, id);
    if (!note || !*note) return;  // no live note: no links to keep
    if (auto begun = conn.execute_batch("SAVEPOINT save_links"); !begun) {
      core::print_line(stderr, "[Wikilinks] Failed to sync wikilinks for {}: {}", id, begun.error().display());
      return;
    }
    auto synced = links::sync_node_links(conn, id, links::extract_wikilink_targets(content));
    if (!synced) return failed(synced.error().text);
    if (synced->complete) links::record_wikilink_synced_hash(conn, id, core::content_checksum(content));
    out.edges_added = std::move(synced->added_edges);
    out.edges_removed = std::move(synced->removed_edges);
    auto merged = links::merge_bidirectional_edges_of(conn, id);
    if (!merged) return failed(merged.error().text);
    if (auto released = conn.execute_batch("RELEASE save_links"); !released) {
      return failed(released.error().display());
    }
    for (auto& edge : merged->undirected) {
      auto same = std::ranges::find(out.edges_added, edge.id, &database::Edge::id);
      if (same != out.edges_added.end()) *same = std::move(edge);
      else out.edges_added.push_back(std::move(edge));
    }
    for (auto& gone : merged->deleted) {
      // An edge made by this save and merged away at once was never the interface's.
      if (std::erase_if(out.edges_added, [&](const database::Edge& e) { return e.id == gone; }) == 0) {
        out.edges_removed.push_back(std::move(gone));
      }
    }
  };
  auto saved = update_node_content_body(pool, id, content, locks, app, hooks);
  if (!saved) return std::unexpected(saved.error());
  out.checksum = std::move(*saved);
  return out;
}

}  // namespace kavex::nodes
