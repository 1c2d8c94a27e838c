#pragma once
// The file steps that give a note a file or a new name: an exclusive create, a rename that never
// replaces, and an existence test that does not follow links. Each blocks on the file system:
// workers only. Thread-safe. A path holding NUL fails with "Invalid argument".

#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace kavex::platform {

// The longest name of one directory entry on the file systems we write (ext4, btrfs, xfs, tmpfs).
inline constexpr std::size_t kMaxFileNameBytes = 255;

// Whether anything, a dangling link included, is at `path`: links are not followed (lstat).
bool exists_not_following_links(const std::string& path);

// Creates `path` with `bytes` (mode 0644 before the umask). O_EXCL|O_NOFOLLOW: an existing file
// or link is never written through; that is Io with "File exists". When a write fails after the
// create, the partial file is removed again, so it cannot take the name of a later attempt.
FsResult<void> create_new_file(const std::string& path, std::string_view bytes);

enum class RenameOutcome { Renamed, TargetTaken };

// Renames `from` to `to` unless something is at `to` (renameat2 RENAME_NOREPLACE, so a file that
// appears after the caller's test is kept too): TargetTaken then, and nothing moves.
FsResult<RenameOutcome> rename_no_replace(const std::string& from, const std::string& to);

}  // namespace kavex::platform
