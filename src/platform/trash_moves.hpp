#pragma once
// The error of the two file moves of soft deletion (beneath.hpp: move_to_trash_at and
// move_from_trash_at), and the existence check that follows links. Blocks on the file system:
// workers only. Thread-safe.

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

// Whether anything the caller may stat exists at `path`, links followed: a dangling link is not
// there (stat). exists_not_following_links (note_files.hpp) counts the link itself.
bool exists_following_links(const std::string& path);

}  // namespace kavex::platform
