#pragma once
// The two file moves of soft deletion: a note file into the trash folder beside it, and back.
// The trash folder is `<parent>/<trash_name>`; the latest trashed file of a name keeps that name.
// Both block on the file system: workers only. Thread-safe. A path holding NUL fails with
// "Invalid argument".

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kavex::platform {

struct TrashMoveError {
  enum class Step { CreateDir, Move };

  Step step = Step::Move;
  std::string os_text;  // strerror of the failing call

  bool operator==(const TrashMoveError&) const = default;
};

// Moves `path` into the trash folder beside it, under its own name. A file of that name already
// in the trash is first renamed to the first free "{name}.{n}" (n from 1): no trashed file is
// replaced, and a restore by name finds the latest. No free n below 10000: Move, "File exists".
// Nothing exists at `path` (stat fails), or it has no parent or no name: success, nothing moved.
// The trash folder is created when missing; when something other than a real directory holds its
// name (a symlink included) the step is CreateDir with "Not a directory": a link must never carry
// a note file out of its folder.
core::Result<void, TrashMoveError> move_to_trash_dir(const std::string& path, std::string_view trash_name);

// Moves the trashed file back to `path`. Success and nothing moved when `path` has no parent or no
// name, when the trash holds nothing of that name (a trash name that is no real directory holds
// nothing), or when anything, a dangling link included, already exists at `path`: a restore never
// replaces a file (renameat2 RENAME_NOREPLACE, so a file appearing meanwhile is kept too).
// Failure: the strerror text of the rename.
core::Result<void, std::string> move_from_trash_dir(const std::string& path, std::string_view trash_name);

// Whether anything the caller may stat exists at `path`, links followed: a dangling link is not
// there (stat). exists_not_following_links (note_files.hpp) counts the link itself.
bool exists_following_links(const std::string& path);

}  // namespace kavex::platform
