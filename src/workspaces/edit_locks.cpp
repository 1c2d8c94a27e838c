// The edit locks: an exclusive lock on a note's file held while the note is edited, kept in
// LocksState by node id, and the availability test before editing.

#include "workspaces/edit_locks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "database/database.hpp"
#include "database/queries.hpp"
#include "platform/files.hpp"
#include "workspaces/command_error.hpp"
#include "workspaces/path_guard.hpp"
#include "workspaces/workspaces.hpp"

namespace kavex::workspaces {

namespace {

// Whether `path` names something, links followed: a missing file is never locked.
bool has_entry(const std::string& path) {
  struct stat st {};
  return !platform::has_nul(path) && ::stat(path.c_str(), &st) == 0;
}

// What an acquire answers for a lock it could not take. The interface knows a refusal by
// "being edited".
std::string edit_lock_error_text(const platform::FsError& error) {
  if (error.kind == platform::FsError::Kind::FileLocked) return "File is being edited in another application";
  return CommandError::from(error).display();
}

// The file a descriptor is open on, as the kernel names it; "" when it cannot say.
std::string path_of_descriptor(const platform::UniqueFd& fd) {
  char buffer[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd.get());
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  return n > 0 && std::size_t(n) < sizeof buffer ? std::string(buffer, std::size_t(n)) : std::string();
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
  if (!path || path->empty() || !has_entry(*path)) return {};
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
  path = path_of_descriptor(released);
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
  if (!has_entry(path)) return true;  // a missing file is available, before any vault check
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
  struct stat st {};
  if (platform::has_nul(place.name) || ::fstatat(place.dir.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  const platform::FileIdentity at_place{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
  std::lock_guard hold(locks.mu);
  auto entry = locks.locked.find(node_id);
  if (entry == locks.locked.end()) return std::nullopt;
  auto held = platform::identity_of(entry->second);
  if (!held || *held != at_place) return std::nullopt;
  platform::UniqueFd dup{::fcntl(entry->second.get(), F_DUPFD_CLOEXEC, 0)};
  if (!dup) return std::nullopt;
  return dup;
}

}  // namespace kavex::workspaces
