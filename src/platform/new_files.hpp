#pragma once
// Files and folders written afresh where the user chose (exports): never opened through whatever
// already has the name, never through a link. A file replaced whole goes by way of a part file
// beside it that is synced and renamed over it, so the target holds its old or its whole new
// content. Every call blocks on the file system: workers only. Thread-safe.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace kavex::platform {

// The folder at `path`, links followed, opened to make entries in (read-only, O_DIRECTORY).
// Failure: Io.
FsResult<UniqueFd> open_directory(const std::string& path);

// The folder `name` in `parent`, made when missing (0777 before the umask) and opened without
// following a link. Nothing when what has the name is no folder (a file, a link); Io otherwise.
FsResult<std::optional<UniqueFd>> ensure_folder_at(const UniqueFd& parent, const std::string& name);

// A folder this call made: `name` in `parent`, opened without following a link. Nothing when the
// name is taken, by anything; Io otherwise.
FsResult<std::optional<UniqueFd>> create_folder_at(const UniqueFd& parent, const std::string& name);

// Creates the file `name` in `folder` (0666 before the umask), writes `bytes` and closes it,
// whose error counts too. Whatever has the name already is never opened: a link there is Link
// (shown as `shown`); anything else, and every later step, is Io.
FsResult<void> create_and_write_at(const UniqueFd& folder, const std::string& name, std::string_view bytes,
                                 const std::string& shown);

// The failing step of `replace_through_part`, with the system's text.
struct ReplaceError {
  enum class Step { Create, Write, KeepMode, Flush, Rename };

  Step step = Step::Create;
  std::string os_text;

  bool operator==(const ReplaceError&) const = default;
};

// Replaces `target` with `bytes`: writes them to `part`, a new file beside it in `folder`, forces
// them to disk and renames the part over the target, then syncs the folder. The part is created
// afresh (O_EXCL | O_NOFOLLOW); a regular file or a link already at its name, a part an earlier
// failure left or one planted there, is removed itself (never what a link points to) and the
// create tried once more. A regular file replaced keeps its mode, and the part is never more
// readable than it meanwhile. A failed rename removes the part; a failed write leaves it.
// REQUIRES: callers serialise replacements of one target (the part's name is fixed).
core::Result<void, ReplaceError> replace_through_part(const std::string& target, const std::string& part,
                                                      const std::string& folder, std::string_view bytes);

}  // namespace kavex::platform
