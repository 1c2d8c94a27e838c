// The edit locks: an exclusive lock on a note's file held while the note is edited, kept in
// LocksState by node id, and the availability test before editing.

#include "workspaces/edit_locks.hpp"

#include "database/database.hpp"
#include "database/queries.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "workspaces/command_error.hpp"
#include "workspaces/path_guard.hpp"
#include "workspaces/workspaces.hpp"

namespace kavex::workspaces {

namespace {

// What an acquire answers for a lock it could not take. The interface knows a refusal by
// "being edited".
std::string edit_lock_error_text(const platform::FsError& error) {
  if (error.kind == platform::FsError::Kind::FileLocked) return "File is being edited in another application";
  return CommandError::from(error).display();
}

}  // namespace

core::Result<void> acquire_edit_lock(database::Pool& pool, const std::string& node_id, LocksState& locks) {
  {
    std::lock_guard hold(locks.mu);
    if (locks.locked.contains(node_id)) return {};  // acquiring again keeps the lock there is
  }
  auto note = database::get_node_by_id(pool, node_id);
  if (!note) return std::unexpected(note.error().to_error());
  if (!*note) return core::fail("Node not found");
  const std::optional<std::string>& path = (*note)->file_path;
  // A missing file, links followed, is never locked.
  if (!path || path->empty() || !platform::exists_following_links(*path)) return {};
  // The map's mutex is not held here: a second acquire for the same file meets this lock instead.
  auto fd = platform::open_locked(*path);
  if (!fd) return core::fail(edit_lock_error_text(fd.error()));
  std::lock_guard hold(locks.mu);
  locks.locked.try_emplace(node_id, std::move(*fd));
  return {};
}

core::Result<void> release_edit_lock(const std::string& node_id, LocksState& locks, WatcherState& watcher) {
  platform::UniqueFd released;
  std::string path;
  {
    std::lock_guard hold(locks.mu);
    auto entry = locks.locked.find(node_id);
    if (entry == locks.locked.end()) return {};
    released = std::move(entry->second);
    locks.locked.erase(entry);
  }
  // Unlocked and closed after the map is let go, so that nothing waits on LocksState meanwhile.
  path = platform::descriptor_path(released);
  platform::unlock(released);
  released.reset();
  // Other programs may write under our advisory lock; the watcher looks again at this file and at
  // every file it could not read meanwhile. LocksState is no longer held: WatcherState comes first.
  judge_released_path(watcher, path);
  return {};
}

core::Result<std::vector<std::string>> get_locked_nodes(LocksState& locks) {
  std::lock_guard hold(locks.mu);
  std::vector<std::string> ids;
  ids.reserve(locks.locked.size());
  for (const auto& [id, fd] : locks.locked) ids.push_back(id);
  return ids;
}

core::Result<bool> check_file_available(database::Pool& pool, const std::string& path) {
  if (!platform::exists_following_links(path)) return true;  // a missing file is available, before any vault check
  auto admitted = ensure_path_in_vault(pool, path);
  if (!admitted) return std::unexpected(admitted.error());
  auto fd = platform::open_locked(*admitted);
  if (!fd) {
    if (fd.error().kind == platform::FsError::Kind::FileLocked) return false;
    return std::unexpected(CommandError::from(fd.error()).to_error());
  }
  platform::unlock(*fd);
  return true;
}

std::optional<platform::UniqueFd> held_edit_lock(LocksState& locks, const std::string& node_id,
                                                 const platform::Place& place) {
  const auto at_place = platform::identity_at(place);
  if (!at_place) return std::nullopt;
  std::lock_guard hold(locks.mu);
  auto entry = locks.locked.find(node_id);
  if (entry == locks.locked.end()) return std::nullopt;
  auto held = platform::identity_of(entry->second);
  if (!held || *held != *at_place) return std::nullopt;
  auto dup = platform::duplicate(entry->second);
  if (!dup) return std::nullopt;
  return std::move(*dup);
}

}  // namespace kavex::workspaces
