#pragma once
// What the file steps that give a note a file or a new name share (the steps themselves work from
// descriptors: beneath.hpp), and an existence test that does not follow links. Blocks on the file
// system: workers only. Thread-safe. A path holding NUL is never there.

#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace kavex::platform {

// The longest name of one directory entry on the file systems we write (ext4, btrfs, xfs, tmpfs).
inline constexpr std::size_t kMaxFileNameBytes = 255;

// Whether anything, a dangling link included, is at `path`: links are not followed (lstat).
bool exists_not_following_links(const std::string& path);

// The outcome of a rename that never replaces (RENAME_NOREPLACE): TargetTaken when something was
// at the target, and nothing moved.
enum class RenameOutcome { Renamed, TargetTaken };


}  // namespace kavex::platform
