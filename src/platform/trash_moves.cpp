#include "platform/trash_moves.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/files.hpp"
#include "platform/retry_eintr.hpp"
#include "platform/unique_fd.hpp"

namespace kavex::platform {

namespace {

struct Split {
  std::string parent;
  std::string name;
};

// The lexical parent folder and final name, or nothing when the path has either missing.
std::optional<Split> split(const std::string& path) {
  const std::filesystem::path p(path);
  if (!p.has_relative_path()) return std::nullopt;  // "" or a bare root
  const std::string name = p.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string parent = p.parent_path().string();
  if (parent.empty()) parent = ".";
  return Split{std::move(parent), name};
}

// The trash folder opened as a directory, never through a link.
UniqueFd open_dir_nofollow(const std::string& dir) {
  return UniqueFd{retry_eintr(
      [&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); })};
}

std::unexpected<TrashMoveError> trash_error(TrashMoveError::Step step, int err) {
  return std::unexpected(TrashMoveError{step, std::strerror(err)});
}

}  // namespace

bool exists_following_links(const std::string& path) {
  struct stat st {};
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0;
}

core::Result<void, TrashMoveError> move_to_trash_dir(const std::string& path, std::string_view trash_name) {
  if (has_nul(path)) return trash_error(TrashMoveError::Step::Move, EINVAL);
  if (!exists_following_links(path)) return {};
  const auto parts = split(path);
  if (!parts) return {};
  const std::string trash = parts->parent + "/" + std::string(trash_name);

  struct stat st {};
  if (::lstat(trash.c_str(), &st) != 0) {
    if (errno != ENOENT) return trash_error(TrashMoveError::Step::CreateDir, errno);
    // EEXIST: another delete made it a moment ago; the lstat below judges what is there.
    if (::mkdir(trash.c_str(), 0777) != 0 && errno != EEXIST) {
      return trash_error(TrashMoveError::Step::CreateDir, errno);
    }
    if (::lstat(trash.c_str(), &st) != 0) return trash_error(TrashMoveError::Step::CreateDir, errno);
  }
  if (!S_ISDIR(st.st_mode)) return trash_error(TrashMoveError::Step::CreateDir, ENOTDIR);
  // Through a descriptor of the folder just checked, so a link swapped in after the lstat fails
  // the open instead of receiving the file.
  const UniqueFd dir = open_dir_nofollow(trash);
  if (!dir) return trash_error(TrashMoveError::Step::CreateDir, errno == ELOOP ? ENOTDIR : errno);
  // A file of the same name already in the trash (an earlier note that lived at the same place)
  // is kept under the first free "{name}.{n}" instead of being replaced: no trashed text is lost,
  // and a restore by the note's name still finds the latest file.
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (::renameat2(AT_FDCWD, path.c_str(), dir.get(), parts->name.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EEXIST) return trash_error(TrashMoveError::Step::Move, errno);
    bool kept = false;
    for (int n = 1; n < 10000 && !kept; ++n) {
      const std::string aside = parts->name + "." + std::to_string(n);
      if (::renameat2(dir.get(), parts->name.c_str(), dir.get(), aside.c_str(), RENAME_NOREPLACE) == 0) {
        kept = true;
      } else if (errno != EEXIST) {
        return trash_error(TrashMoveError::Step::Move, errno);
      }
    }
    if (!kept) return trash_error(TrashMoveError::Step::Move, EEXIST);
  }
  return trash_error(TrashMoveError::Step::Move, EEXIST);
}

core::Result<void, std::string> move_from_trash_dir(const std::string& path, std::string_view trash_name) {
  if (has_nul(path)) return std::unexpected(std::string(std::strerror(EINVAL)));
  const auto parts = split(path);
  if (!parts) return {};
  const UniqueFd dir = open_dir_nofollow(parts->parent + "/" + std::string(trash_name));
  if (!dir) return {};
  struct stat st {};
  if (::fstatat(dir.get(), parts->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  if (::lstat(path.c_str(), &st) == 0) return {};
  if (::renameat2(dir.get(), parts->name.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return {};  // taken since the lstat: the file there stays
    return std::unexpected(std::string(std::strerror(errno)));
  }
  return {};
}

}  // namespace kavex::platform
