/*
 * Decides whether a file path may be used and, for the reach functions, turns the admitted path
 * into a place relative to an open folder. Two forms of a path are judged: the fully canonical
 * one, with links followed, for the general guard, and the entry form, whose last name is kept as
 * it is, for a note's own file. Either form is compared with the vault roots taken from the
 * database or looked up in the process-wide set of dropped paths, which has its own mutex. Reading
 * a stored file runs through the whole chain: entry form, root, descriptor, kind of entry, then
 * bytes.
 */
#include "workspaces/path_guard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

#include "database/queries.hpp"
#include "platform/files.hpp"
#include "platform/note_files.hpp"

namespace kavex::workspaces {

namespace {

// Built from the Escapes error, so a path refused by comparison and one refused while being opened
// give the same text.
const std::string kAccessDenied = platform::FsError{.kind = platform::FsError::Kind::Escapes}.display();

// Lookups are exact matches on the whole path, so a path stored in any other form would never be
// found.
struct DroppedPaths {
  std::mutex mu;
  std::set<std::string> paths;  // Guarded by mu. Canonical forms; never shrinks.
};

// The first call creates the set; initialization of a local static runs once even when several
// threads arrive together.
DroppedPaths& dropped_paths() {
  // Never destroyed: workers may still look paths up while the process exits.
  static DroppedPaths* const DROPPED_PATHS = new DroppedPaths;
  return *DROPPED_PATHS;
}

// Takes the mutex itself, so a caller must not already hold it. The argument must be canonical.
bool contains_canonical(const std::string& canonical) {
  auto& dropped = dropped_paths();
  std::lock_guard lock(dropped.mu);
  return dropped.paths.contains(canonical);
}

// Both canonical, so no "." or "..", no doubled or trailing separator: equal leading components
// are containment.
bool within(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  // The end of the path is tested before its component is read. With root "/x/Notes",
  // "/x/Notes2/a.md" fails at "Notes" against "Notes2", "/x" fails because it ends first, and
  // "/x/Notes" itself passes.
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

// The path of `path` below `root` ("" for the root itself), or nothing when it is not below it.
std::optional<std::string> relative_below(const std::string& root, const std::string& path) {
  const std::filesystem::path r(root), p(path);
  if (!within(r, p)) return std::nullopt;
  // For equal paths lexically_relative gives ".", which becomes "" here; "/x/Notes/a/b.md" below
  // "/x/Notes" gives "a/b.md". This is text work alone, so links must have been resolved before.
  return p.lexically_relative(r) == "." ? std::string() : p.lexically_relative(r).string();
}

// For dropped items, which need not have a vault root above them to start from.
platform::FsResult<Reached> reach_from_folder(const std::string& canonical) {
  auto place = platform::place_of(canonical);
  if (!place) return std::unexpected(place.error());
  return Reached{std::move(*place), canonical};
}

// Both sides must be canonical already. With no roots the loop does not run and the path is
// refused.
core::Result<std::string> admit(const std::string& canonical, const std::vector<std::string>& roots) {
  const std::filesystem::path path(canonical);
  for (const auto& root : roots) {
    if (within(std::filesystem::path(root), path)) return canonical;
  }
  return core::fail(kAccessDenied);
}

// Kept apart from the canonicalization so that a caller can canonicalize early and still report
// the failure later, after the database errors.
core::Result<std::string> canonical_or_invalid(const platform::FsResult<std::string>& canonical) {
  if (!canonical) return core::fail(fmt::format("Invalid path: {}", canonical.error().os_text));
  return *canonical;
}

}  // namespace

void allow_dropped_paths(const std::vector<std::string>& paths) {
  // Canonicalized before the lock, so a slow disk never holds up the guard's lookups.
  std::vector<std::string> canonical;
  canonical.reserve(paths.size());
  for (const auto& path : paths) {
    if (auto c = platform::canonical_path(path)) canonical.push_back(std::move(*c));
  }
  auto& dropped = dropped_paths();
  std::lock_guard lock(dropped.mu);
  // The set ignores a path that was dropped before.
  dropped.paths.insert(std::make_move_iterator(canonical.begin()), std::make_move_iterator(canonical.end()));
}

// The path is resolved anew on each call, so a link is judged by what it points to now.
bool is_dropped_path(const std::string& path) {
  auto canonical = platform::canonical_path(path);
  return canonical && contains_canonical(*canonical);
}

// The answer can be shorter than the input, so its positions do not match those of the workspaces.
// Two workspaces on one folder give that root twice.
std::vector<std::string> canonical_vault_roots(const std::vector<database::Workspace>& workspaces) {
  std::vector<std::string> roots;
  for (const auto& workspace : workspaces) {
    if (!workspace.vault_path || workspace.vault_path->empty()) continue;
    if (auto root = platform::canonical_path(*workspace.vault_path)) roots.push_back(std::move(*root));
  }
  return roots;
}

core::Result<std::vector<std::string>> workspace_vault_paths(database::Pool& pool) {
  auto workspaces = database::get_all_workspaces(pool);
  if (!workspaces) return core::fail(workspaces.error().display());
  return canonical_vault_roots(*workspaces);
}

core::Result<std::string> path_within_vaults(const std::string& path, const std::vector<std::string>& roots) {
  auto canonical = canonical_or_invalid(platform::canonical_path(path));
  if (!canonical) return canonical;
  return admit(*canonical, roots);
}

core::Result<std::string> ensure_path_in_vault(database::Pool& pool, const std::string& path) {
  // Canonicalized once: the path checked is the path answered.
  const auto canonical = platform::canonical_path(path);
  if (canonical && contains_canonical(*canonical)) return *canonical;
  // A path that failed to canonicalize still gets this far, because a database error must be
  // reported ahead of "Invalid path".
  auto roots = workspace_vault_paths(pool);
  if (!roots) return std::unexpected(roots.error());
  auto admitted = canonical_or_invalid(canonical);
  if (!admitted) return admitted;
  return admit(*admitted, *roots);
}

core::Result<std::vector<std::string>> note_vault_roots(database::Pool& pool,
                                                        const std::optional<std::string>& workspace_id) {
  if (!workspace_id) return workspace_vault_paths(pool);
  auto workspace = database::get_workspace_by_id(pool, *workspace_id);
  if (!workspace) return core::fail(workspace.error().display());
  // An unknown workspace is an empty list and not an error, so the callers go on to refuse the
  // path with the access text.
  if (!*workspace) return std::vector<std::string>{};
  return canonical_vault_roots({**workspace});
}

core::Result<std::string> ensure_note_path_in_vault(database::Pool& pool, const std::optional<std::string>& workspace_id,
                                                    const std::string& path) {
  // This branch alone consults the dropped paths; a note with a workspace is held to that
  // workspace's vault.
  if (!workspace_id) return ensure_path_in_vault(pool, path);
  auto roots = note_vault_roots(pool, workspace_id);
  if (!roots) return std::unexpected(roots.error());
  return path_within_vaults(path, *roots);
}

core::Result<void> ensure_note_entry_in_vault(database::Pool& pool, const std::optional<std::string>& workspace_id,
                                              const std::string& path) {
  // A system call would take the path as ending at the NUL, so the file opened would differ from
  // the one checked.
  if (platform::has_nul(path)) return core::fail("Invalid path: Invalid argument");
  auto roots = note_vault_roots(pool, workspace_id);
  if (!roots) return std::unexpected(roots.error());
  const std::filesystem::path given(path);
  if (!given.is_absolute()) return core::fail(kAccessDenied);
  for (const auto& part : given) {
    // The names below the existing folder are joined as text further down, and folding ".." as
    // text can differ from what the system does when a link is on the way.
    if (part == "..") return core::fail(kAccessDenied);
  }
  // The nearest existing folder above the entry, canonical, and the names below it.
  std::filesystem::path folder = given.parent_path(), rest = given.filename();
  // With "a" missing, "/x/Notes/a/b.md" starts as folder "/x/Notes/a" and rest "b.md", then
  // becomes "/x/Notes" and "a/b.md". Links are not followed, so a link whose target is gone stops
  // the climb instead of being stepped over as a missing folder.
  while (!platform::exists_not_following_links(folder.string())) {
    // The parent of the root is the root itself, so without this test the loop would not end.
    if (folder == folder.root_path()) return core::fail(kAccessDenied);
    rest = folder.filename() / rest;
    folder = folder.parent_path();
  }
  auto real = platform::canonical_path(folder.string());
  if (!real) return core::fail(fmt::format("Invalid path: {}", real.error().os_text));
  // Normalizing removes "." parts and doubled separators from the names not yet on disk, which the
  // comparison by components relies on.
  const std::string entry = (std::filesystem::path(*real) / rest).lexically_normal().string();
  if (std::ranges::any_of(*roots, [&](const std::string& r) { return relative_below(r, entry).has_value(); })) return {};
  if (!workspace_id && contains_canonical(entry)) return {};
  return core::fail(kAccessDenied);
}

platform::FsResult<Reached> reach_within(const std::string& canonical, const std::vector<std::string>& roots) {
  for (const auto& root : roots) {
    const auto rel = relative_below(root, canonical);
    if (!rel) continue;
    // The root is opened by its canonical name once; everything below is reached from it.
    auto anchor = platform::open_folder(root);
    // The first root that holds the path decides: if it cannot be opened, a later root that also
    // holds the path is not tried.
    if (!anchor) return std::unexpected(anchor.error());
    auto place = platform::place_beneath(*anchor, *rel);
    if (!place) return std::unexpected(place.error());
    return Reached{std::move(*place), canonical};
  }
  return std::unexpected(platform::FsError{.kind = platform::FsError::Kind::Escapes});
}

core::Result<Reached> reach_guarded(database::Pool& pool, const std::string& path) {
  const auto canonical = platform::canonical_path(path);
  // Filled by both branches below, so that one piece of code turns either one's errors into text.
  std::optional<platform::FsResult<Reached>> reached;
  if (canonical && contains_canonical(*canonical)) {
    reached = reach_from_folder(*canonical);
  } else {
    auto roots = workspace_vault_paths(pool);
    if (!roots) return std::unexpected(roots.error());
    auto admitted = canonical_or_invalid(canonical);
    if (!admitted) return std::unexpected(admitted.error());
    if (auto inside = admit(*admitted, *roots); !inside) return std::unexpected(inside.error());
    // Uses the same canonical path and the same list of roots that were just checked, so a vault
    // changed in the database in between cannot split the check from the opening.
    reached = reach_within(*admitted, *roots);
  }
  if (!*reached) {
    const auto& e = reached->error();
    if (e.kind == platform::FsError::Kind::Escapes) return core::fail(kAccessDenied);
    return core::fail(fmt::format("Invalid path: {}", e.os_text));
  }
  return std::move(**reached);
}

std::optional<std::string> entry_path(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string name = p.filename().string();
  // Such a path, "/x/Notes/" for example, has no last name of its own to keep, so it is resolved
  // as a whole, links included.
  if (name.empty() || name == "." || name == "..") {
    auto whole = platform::canonical_path(path);
    return whole ? std::optional(*whole) : std::nullopt;
  }
  const std::filesystem::path parent = p.parent_path();
  // A bare name such as "a.md" has an empty parent and is taken from the current directory.
  auto folder = platform::canonical_path(parent.empty() ? "." : parent.string());
  if (!folder) return std::nullopt;
  return (std::filesystem::path(*folder) / name).string();
}

platform::FsResult<std::optional<Reached>> reach_note_file(const std::string& file_path,
                                                           const std::vector<std::string>& roots, bool dropped_too) {
  const auto entry = entry_path(file_path);
  if (!entry) return std::optional<Reached>();
  const bool in_vault = std::ranges::any_of(roots, [&](const std::string& r) { return relative_below(r, *entry).has_value(); });
  // The dropped set holds paths with links followed while the entry keeps its own name, so a link
  // that merely points to a dropped file does not count.
  if (!in_vault && !(dropped_too && contains_canonical(*entry))) return std::optional<Reached>();
  // A dropped file that also lies in a vault is reached from the vault root.
  auto reached = in_vault ? reach_within(*entry, roots) : reach_from_folder(*entry);
  if (!reached) return std::unexpected(reached.error());
  return std::optional<Reached>(std::move(*reached));
}

core::Result<std::optional<std::string>> read_stored_file(const std::string& file_path,
                                                          const std::vector<std::string>& roots, bool dropped_too) {
  auto reached = reach_note_file(file_path, roots, dropped_too);
  if (!reached) {
    if (reached.error().kind == platform::FsError::Kind::Escapes) return core::fail(kAccessDenied);
    return core::fail(reached.error().display());
  }
  if (!*reached) {
    // Its folder is gone, or it lies outside: only the second is a refusal.
    if (!entry_path(file_path)) return std::optional<std::string>();
    // The entry form exists but the file was not reached, so it lies outside what is allowed.
    return core::fail(kAccessDenied);
  }
  const platform::Place& place = (*reached)->place;
  switch (platform::entry_kind(place)) {
    case platform::EntryKind::Missing: return std::optional<std::string>();
    case platform::EntryKind::Regular: break;
    case platform::EntryKind::Link:
    case platform::EntryKind::Other:
      return core::fail(platform::FsError{.kind = platform::FsError::Kind::NotRegular, .path = file_path}.display());
  }
  auto fd = platform::open_regular_at(place, file_path);
  if (!fd) {
    // The entry can become a link between the look at its kind and this opening; the answer is
    // then the same as for a link seen at once.
    if (fd.error().kind == platform::FsError::Kind::Link) {
      return core::fail(platform::FsError{.kind = platform::FsError::Kind::NotRegular, .path = file_path}.display());
    }
    return core::fail(fd.error().display());
  }
  auto bytes = platform::read_all(*fd, platform::kMaxUserFileBytes, file_path);
  if (!bytes) return core::fail(bytes.error().display());
  return std::optional<std::string>(std::move(*bytes));
}

// Files are grouped by the text of their parent, so two spellings of one folder get separate
// records. The roots are held by reference and must outlive the instance.
platform::FsResult<const Reached*> NoteFileReacher::reach(const std::string& file_path) {
  const auto alone = [&](platform::FsResult<std::optional<Reached>> reached) -> platform::FsResult<const Reached*> {
    if (!reached) return std::unexpected(reached.error());
    if (!*reached) return nullptr;
    single_ = std::move(**reached);
    return &*single_;
  };
  const std::size_t slash = file_path.rfind('/');
  const std::string name = file_path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.empty() || name == "." || name == "..") return alone(reach_note_file(file_path, roots_, dropped_too_));
  const std::string parent = std::filesystem::path(file_path).parent_path().string();
  // A folder that cannot be canonicalized is remembered as gone, and its later files get nullptr
  // without another look at the disk.
  auto [at, fresh] = folders_.try_emplace(parent);
  Folder& folder = at->second;
  if (fresh) {
    auto canonical = platform::canonical_path(parent.empty() ? "." : parent);
    if (canonical) folder.canonical = std::move(*canonical);
  }
  if (!folder.canonical) return nullptr;
  // Joining below "/" in the usual way would give "//name", which is not canonical.
  std::string entry = *folder.canonical == "/" ? "/" + name : *folder.canonical + "/" + name;
  if (folder.inside_vault) {  // every entry of a folder inside a vault is inside it too
    // Just the name and path are replaced; the folder's descriptor stays. That is why an earlier
    // answer for this folder changes with the next call.
    folder.inside_vault->place.name = name;
    folder.inside_vault->path = std::move(entry);
    return &*folder.inside_vault;
  }
  const bool in_vault = std::ranges::any_of(roots_, [&](const std::string& r) { return relative_below(r, entry).has_value(); });
  if (!in_vault) {
    if (!(dropped_too_ && contains_canonical(entry))) return nullptr;
    // Not kept for the folder: a dropped file says nothing about its neighbours, so each one is
    // looked up for itself.
    return alone(reach_from_folder(entry));
  }
  auto reached = reach_within(entry, roots_);
  if (!reached) return std::unexpected(reached.error());
  // For root "/x/Notes" given as the file, the parent is "/x" but the place is "." inside the
  // root. Keeping it for "/x" would make a later "/x/b.md" resolve to "/x/Notes/b.md".
  if (reached->place.name != name) return alone(std::move(*reached));  // the root itself names no files
  folder.inside_vault = std::move(*reached);
  return &*folder.inside_vault;
}

}  // namespace kavex::workspaces
