#pragma once
// The path guard of the commands that read, test or link one file named by the interface: a path
// is admitted when it lies inside the vault folder of some workspace, or when the user dropped it
// onto the window during this run. Paths are compared in canonical form (platform::canonical_path)
// and component by component, never as text: "/x/Notes2" is not inside "/x/Notes".
//
// `allow_dropped_paths` runs on the main thread; the rest on workers (the guard blocks on the
// database and the file system). All are thread-safe.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "database/pool.hpp"
#include "database/records.hpp"
#include "platform/beneath.hpp"

namespace kavex::workspaces {

// Records the canonical form of each dropped path in the process-wide set DROPPED_PATHS, which
// only grows until the process ends. A path that cannot be canonicalized is skipped silently.
// Dropping a folder admits that folder's own path, not what lies inside it.
void allow_dropped_paths(const std::vector<std::string>& paths);

// Whether the canonical form of `path` was dropped. False when it cannot be canonicalized (a
// dropped file deleted since is no longer found).
bool is_dropped_path(const std::string& path);

// The canonical vault folder of each workspace, in the list's order. A workspace without a vault,
// or whose folder cannot be canonicalized (deleted, renamed, empty text), is skipped silently;
// synchronisation plays no part.
std::vector<std::string> canonical_vault_roots(const std::vector<database::Workspace>& workspaces);

// The vault roots of every workspace, read afresh from `pool` on every call (a vault bound or
// deleted a moment ago counts at once). Database failures: their display text.
core::Result<std::vector<std::string>> workspace_vault_paths(database::Pool& pool);

// The canonical form of `path` when it lies inside one of `roots` (a root itself included).
// Errors: "Invalid path: {system text}" when it cannot be canonicalized;
// "Access denied: path is not within any workspace vault" when no root holds it.
core::Result<std::string> path_within_vaults(const std::string& path, const std::vector<std::string>& roots);

// The vault roots a note of `workspace_id` may keep its file in: its workspace's vault alone (none
// when the workspace has no vault, is unknown, or its folder is gone), or, for a note of no
// workspace, every workspace's. Database failures: their display text.
core::Result<std::vector<std::string>> note_vault_roots(database::Pool& pool,
                                                        const std::optional<std::string>& workspace_id);

// The guard for a path a note is to keep: inside `note_vault_roots` (a file dropped onto the window
// counts too for a note of no workspace). Answers the canonical path; the errors are those of
// `ensure_path_in_vault`, in its order.
core::Result<std::string> ensure_note_path_in_vault(database::Pool& pool, const std::optional<std::string>& workspace_id,
                                                    const std::string& path);

// The same for a path whose file need not exist yet (a note created before its file): its entry
// (`entry_path`, or, while folders on the way are missing, the nearest existing one's canonical
// form and the rest) must lie in `note_vault_roots`. A relative path, or one with "..", is refused.
core::Result<void> ensure_note_entry_in_vault(database::Pool& pool, const std::optional<std::string>& workspace_id,
                                              const std::string& path);

// The guard. Answers the canonical path it admitted: open that one, not `path`, so that a link
// swapped in afterwards cannot redirect the command. In this order: a dropped path is admitted
// without touching the database; then the database errors of `workspace_vault_paths`; then the
// errors of `path_within_vaults`.
core::Result<std::string> ensure_path_in_vault(database::Pool& pool, const std::string& path);

// A file the guard admitted, reached through descriptors: from the vault root that holds it, or
// from the folder of the dropped item. The use goes through `place`, never through a name again.
struct Reached {
  platform::Place place;
  std::string path;  // the canonical path admitted
};

// The guard, then its file reached: `ensure_path_in_vault`'s errors in its order; a link swapped
// in meanwhile that would lead out of the vault answers the guard's refusal.
core::Result<Reached> reach_guarded(database::Pool& pool, const std::string& path);

// The canonical `path` reached from the first of `roots` that holds it (a root itself has the
// place "." of itself). No root holds it, or a link swapped in would lead out of it: Escapes.
platform::FsResult<Reached> reach_within(const std::string& canonical, const std::vector<std::string>& roots);

// The path of the entry that `path` names, its last component not followed: the canonical form of
// its folder and its own name. Nothing when the folder cannot be canonicalized (it is gone).
std::optional<std::string> entry_path(const std::string& path);

// A note's file as the commands that move or write it reach it: the entry `file_path` names (a
// link there is the link itself) below one of `roots`, or dropped onto the window. Nothing when it
// is neither (dropped files count only when `dropped_too`), or when its folder is gone. Errors: Escapes when a link swapped in would lead out of
// the root; Io when the folder cannot be opened. The caller judges the entry
// (platform::entry_kind): only a regular file is a note file; a root itself is ".", a folder.
platform::FsResult<std::optional<Reached>> reach_note_file(const std::string& file_path,
                                                           const std::vector<std::string>& roots, bool dropped_too);

// The bytes of a note's stored file, reached as `reach_note_file` reaches it and read from the
// descriptor it judged: a regular file only (never through a link), under the shared lock of
// `platform::lock_shared`, at most `platform::kMaxUserFileBytes`. Nothing when no file is there (or
// its folder is gone). Errors, the reason to report for a file that is not read: the guard's
// refusal when it lies outside `roots` (or a link swapped in would lead out), "Not a regular file:
// {path}" for a link, a folder or a device, and the read's own text otherwise.
core::Result<std::optional<std::string>> read_stored_file(const std::string& file_path,
                                                          const std::vector<std::string>& roots, bool dropped_too);

// `reach_note_file` for many files in few folders, answering the same for each: a folder is
// canonicalized and reached from its root once, and each file in it is then named from the
// folder's descriptor. The descriptor pins the folder that was checked, so a link swapped in
// later cannot lead a file outside. One instance serves one run on one thread.
class NoteFileReacher {
 public:
  NoteFileReacher(const std::vector<std::string>& roots, bool dropped_too) : roots_(roots), dropped_too_(dropped_too) {}
  // The file's place, valid until the next call; nullptr where reach_note_file answers nothing.
  platform::FsResult<const Reached*> reach(const std::string& file_path);

 private:
  struct Folder {
    std::optional<std::string> canonical;  // nothing: the folder is gone
    std::optional<Reached> inside_vault;   // its place once some file of it was reached in a vault
  };
  const std::vector<std::string>& roots_;
  bool dropped_too_;
  std::unordered_map<std::string, Folder> folders_;
  std::optional<Reached> single_;  // the last file reached for itself alone
};

}  // namespace kavex::workspaces
