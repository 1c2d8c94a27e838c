#pragma once
// User files reached from descriptors: a folder is opened once, and every file below it is reached
// from that descriptor without ever leaving it, so a link swapped in after a path was checked
// cannot carry a read, a write or a move to a file elsewhere. Each call blocks on the file system:
// workers only. Thread-safe. A path or name holding NUL fails with "Invalid argument".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/files.hpp"
#include "platform/note_files.hpp"
#include "platform/trash_moves.hpp"
#include "platform/unique_fd.hpp"

namespace kavex::platform {

// One entry of a checked folder: the folder's descriptor and the entry's own name in it. The
// entry may be missing; every use re-judges it through the descriptor.
struct Place {
  UniqueFd dir;      // the folder, opened O_PATH
  std::string name;  // one component: no "/", never "" (the folder itself is ".")
};

// Opens the folder at `path` as an anchor, links in `path` followed (callers pass canonical
// paths). Failure: Io.
FsResult<UniqueFd> open_folder(const std::string& path);

// The folder `rel` (components separated by "/", none of them "..") below `root`, reached without
// leaving it: openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS, or, on a kernel without it, one
// openat(O_NOFOLLOW) per component. "" is `root` itself. A link that would lead out of `root` (or,
// on the component walk, any link) fails with Escapes.
FsResult<UniqueFd> open_folder_beneath(const UniqueFd& root, std::string_view rel);

// The place of `rel` below `root`: its folder reached as `open_folder_beneath` does, and its last
// component. "" is the place of `root` itself, name ".".
FsResult<Place> place_beneath(const UniqueFd& root, std::string_view rel);

// The place of the absolute `path`: its parent folder opened by path, and its last component.
// For files outside every vault the user dropped onto the window.
FsResult<Place> place_of(const std::string& path);

// Another entry of the same folder: the folder's descriptor duplicated, `name` in it.
FsResult<Place> sibling(const Place& place, std::string name);

enum class EntryKind { Missing, Regular, Link, Other };

// What the entry is, links not followed.
EntryKind entry_kind(const Place& place);
// What is at `path`, links not followed (lstat); a path holding NUL names nothing (Missing).
EntryKind entry_kind(const std::string& path);

// Opens the entry for reading, never through a link, and judges the descriptor: a link fails with
// Link, anything but a regular file with NotRegular (its path shown as `shown`). Non-blocking, so
// a FIFO cannot hang the caller. The shared lock of `lock_shared` is held until the descriptor
// closes: FileLocked while another handle holds a write lock on the file.
FsResult<UniqueFd> open_regular_at(const Place& place, const std::string& shown);

// SHA-256 of the bytes behind `fd` from its start, 64 lower-case hex characters.
FsResult<std::string> checksum_of(const UniqueFd& fd);

// The edit lock of `open_locked` on the regular file at `place`, never through a link (Link).
FsResult<UniqueFd> open_locked_at(const Place& place, const std::string& shown);

// The file a descriptor is open on: what a record of a pending write names to find it again.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
FsResult<FileIdentity> identity_of(const UniqueFd& fd);
// The device and inode of the entry at `place` itself, links not followed. Failure: Io.
FsResult<FileIdentity> identity_at(const Place& place);

// Creates the entry with `bytes` (mode 0644 before the umask) in the folder of `place`.
// O_EXCL|O_NOFOLLOW: an existing file or link is never written through; that is Io with "File
// exists". When a write fails after the create, the partial file is removed again, so it cannot
// take the name of a later attempt.
FsResult<void> create_new_file_at(const Place& place, std::string_view bytes);

// Renames `from` to `to` (renameat2 between the two folders' descriptors, RENAME_NOREPLACE).
FsResult<RenameOutcome> rename_no_replace_at(const Place& from, const Place& to);

// `move_to_trash_dir` for the entry at `place`: the trash folder is `trash_name` in the entry's
// folder. The caller has judged the entry; a link renamed here moves the link alone.
core::Result<void, TrashMoveError> move_to_trash_at(const Place& place, std::string_view trash_name);

// The two steps of `move_to_trash_at`, for moving many entries of one folder: its trash folder
// made when missing and opened (never through a link), then each entry renamed into it.
core::Result<UniqueFd, TrashMoveError> open_trash_beside(const Place& place, std::string_view trash_name);
// A trash folder removed after it was opened fails the move with ENOENT; the entry stays.
core::Result<void, TrashMoveError> move_into_trash(const Place& place, const UniqueFd& trash);

// `move_from_trash_dir` for the entry at `place`. The file brought back is, among "{name}" and
// "{name}.{n}" in the trash, the regular file whose SHA-256 equals `checksum`; with no checksum,
// or when none matches, "{name}".
core::Result<void, std::string> move_from_trash_at(const Place& place, std::string_view trash_name,
                                                   const std::optional<std::string>& checksum);

}  // namespace kavex::platform
