// Saving a note's text, and writing it back into the note's file when that file is synchronised.
// The file is written before the row, so a lock or a write failure leaves the row untouched; the
// save journal covers a kill between the two, or in the middle of the write.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>

#include "workspaces/command_error.hpp"
#include "workspaces/edit_locks.hpp"
#include "workspaces/path_guard.hpp"
#include "core/checksum.hpp"
#include "core/log_line.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "database/queries.hpp"
#include "documents/front_matter.hpp"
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

core::Result<std::optional<std::string>> store_text_only(database::Pool& pool, const std::string& id,
                                                         const std::string& content) {
  auto stored = pool.execute(kUpdateContent, content, core::unix_seconds_now(), id);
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

// The note's file to save into, or nothing when only the row takes the text (no file, a file
// outside every synchronised vault, a folder: the last reported as "Not a note file: {path}").
core::Result<std::optional<SaveTarget>> open_save_target(database::Pool& pool, const Node& note,
                                                         workspaces::LocksState& locks) {
  const std::string& path = *note.file_path;
  auto reached = workspaces::reach_note_file(path, synced_vault_roots(pool, note), false);
  if (!reached) return std::unexpected(fs_failure(reached.error()).error());
  if (!*reached) return std::optional<SaveTarget>();
  auto kind = platform::entry_kind((*reached)->place);
  if (kind == platform::EntryKind::Missing && (*reached)->place.name != ".") {
    // A live note whose file sits in the trash (an older release moved it before marking the row):
    // the file comes back, and the save goes into it rather than into a missing path.
    auto back = platform::move_from_trash_at((*reached)->place, kTrashDirName, note.checksum);
    if (!back) return core::fail(fmt::format("Failed to restore file from trash: {}", back.error()));
    kind = platform::entry_kind((*reached)->place);
  }
  switch (kind) {
    case platform::EntryKind::Missing: return std::optional<SaveTarget>();
    case platform::EntryKind::Link:
      return std::unexpected(fs_failure({.kind = platform::FsError::Kind::Link, .path = path}).error());
    case platform::EntryKind::Other: report_not_a_note_file(path); return std::optional<SaveTarget>();
    case platform::EntryKind::Regular: break;
  }
  // The file opened here is the one read, judged, written and checksummed: never its name again.
  // The editor's own save goes through the edit lock held for this note on this very file; any
  // other handle is refused by that lock.
  auto held = workspaces::held_edit_lock(locks, note.id, (*reached)->place);
  const bool under_edit_lock = held.has_value();
  auto fd = held ? platform::FsResult<platform::UniqueFd>(std::move(*held)) : platform::open_locked_at((*reached)->place, path);
  if (!fd) {
    if (fd.error().kind != platform::FsError::Kind::NotRegular) return std::unexpected(fs_failure(fd.error()).error());
    report_not_a_note_file(path);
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
platform::FsResult<void> replace_keeping_rewrites(const Node& note, SaveTarget& target, const std::string& text) {
  if (!target.old_bytes) return platform::replace_content(target.fd, text);
  std::string expected = *target.old_bytes;
  for (int kept = 0; kept < kMaxRewritesKept; ++kept) {
    auto replaced = platform::replace_content_if(target.fd, text, expected, *note.file_path);
    if (!replaced) return std::unexpected(replaced.error());
    if (!*replaced) return {};
    // Empty: caught between another program's truncation and its write, which follows at once.
    if ((*replaced)->empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (auto aside = keep_rewritten_version(note, target.place, **replaced); !aside) {
      return std::unexpected(platform::FsError{.kind = platform::FsError::Kind::Io, .os_text = aside.error().text});
    }
    expected = std::move(**replaced);
  }
  return std::unexpected(platform::FsError{.kind = platform::FsError::Kind::Io,
                                           .os_text = "the file keeps changing in another program"});
}

}  // namespace

core::Result<std::optional<std::string>> update_node_content_body(database::Pool& pool, const std::string& id,
                                                                  const std::string& content,
                                                                  workspaces::LocksState& locks) {
  auto note = database::get_node_by_id(pool, id);
  if (!note) return std::unexpected(note.error().to_error());
  if (!*note || !(*note)->file_path) return store_text_only(pool, id, content);
  auto target = open_save_target(pool, **note, locks);
  if (!target) return std::unexpected(target.error());
  if (!*target) return store_text_only(pool, id, content);

  const std::string& path = *(*note)->file_path;
  const std::string text = documents::preserve_front_matter((*target)->old_text, content);
  auto kept = keep_outside_version(**note, (*target)->place, (*target)->old_bytes, (*target)->old_checksum);
  if (!kept) return std::unexpected(kept.error());
  // The journal entry goes to disk before the file changes, and away once the row agrees with it.
  const auto& old_bytes = (*target)->old_bytes;
  const std::optional<std::string> old_text =
      old_bytes && core::is_valid_utf8(*old_bytes) ? old_bytes : std::nullopt;
  auto entry = begin_journaled_save(pool, id, path, (*target)->identity, (*target)->old_checksum, content, text,
                                    old_text);
  if (!entry) return std::unexpected(entry.error());
  auto written = replace_keeping_rewrites(**note, **target, text);
  if (!(*target)->under_edit_lock) platform::unlock((*target)->fd);
  if (!written) {
    end_journaled_save(pool, *entry);  // the space was reserved first: the old text is whole
    return fs_failure(written.error());
  }
  std::string checksum = core::content_checksum(text);
  auto stored = database::update_node_content_and_checksum(pool, id, content, checksum);
  // A row that could not be stored keeps the entry: the next start stores it.
  if (!stored) return std::unexpected(stored.error().to_error());
  end_journaled_save(pool, *entry);
  return std::optional<std::string>(std::move(checksum));
}

core::Result<std::optional<std::string>> update_node_content(database::Pool& pool, const std::string& id,
                                                             const std::string& content,
                                                             workspaces::LocksState& locks) {
  return update_node_content_body(pool, id, content, locks);
}

}  // namespace kavex::nodes
