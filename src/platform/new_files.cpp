/*
 * Makes folders and files for exports without writing through an entry that already has the name.
 * The folder functions hand back open descriptors, and the calls that take one work relative to
 * it, so renaming the folder's path midway does not redirect them. create_and_write_at gives up
 * when the name is taken, while replace_through_part works from paths and swaps a finished part
 * file in by rename.
 */
#include "platform/new_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/retry_eintr.hpp"

namespace kavex::platform {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

UniqueFd open_folder_at(const UniqueFd& parent, const std::string& name) {
  return UniqueFd{retry_eintr([&] { return ::openat(parent.get(), name.c_str(), kFolderFlags); })};
}

UniqueFd create_part(const std::string& part, mode_t mode) {
  return UniqueFd{
      retry_eintr([&] { return ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode); })};
}

std::unexpected<ReplaceError> replace_failed(ReplaceError::Step step, int err) {
  return std::unexpected(ReplaceError{step, std::strerror(err)});
}

}  // namespace

FsResult<UniqueFd> open_directory(const std::string& path) {
  if (has_nul(path)) return io_error(EINVAL);
  UniqueFd fd{retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); })};
  if (!fd) return io_error(errno);
  return fd;
}

FsResult<std::optional<UniqueFd>> ensure_folder_at(const UniqueFd& parent, const std::string& name) {
  if (has_nul(name)) return io_error(EINVAL);
  // Making first and accepting EEXIST avoids a gap between a check and the creation; the open
  // below then decides whether the entry is a folder.
  if (::mkdirat(parent.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return io_error(errno);
  UniqueFd fd = open_folder_at(parent, name);
  if (!fd) {
    // A link or a plain file under the name is an answer, an empty optional, not a failure.
    if (errno == ENOTDIR || errno == ELOOP) return std::optional<UniqueFd>();
    return io_error(errno);
  }
  return std::optional<UniqueFd>(std::move(fd));
}

FsResult<std::optional<UniqueFd>> create_folder_at(const UniqueFd& parent, const std::string& name) {
  if (has_nul(name)) return io_error(EINVAL);
  if (::mkdirat(parent.get(), name.c_str(), 0777) != 0) {
    if (errno == EEXIST) return std::optional<UniqueFd>();
    return io_error(errno);
  }
  UniqueFd fd = open_folder_at(parent, name);
  // The name was free a moment ago, so a failed open is an error here and never the empty "taken"
  // answer.
  if (!fd) return io_error(errno);
  return std::optional<UniqueFd>(std::move(fd));
}

FsResult<void> create_and_write_at(const UniqueFd& folder, const std::string& name, std::string_view bytes,
                                 const std::string& shown) {
  if (has_nul(name)) return io_error(EINVAL);
  UniqueFd fd{retry_eintr([&] {
    return ::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  })};
  if (!fd) {
    // Saved because fstatat below may overwrite errno.
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return std::unexpected(FsError{.kind = FsError::Kind::Link, .path = shown});
    }
    return io_error(err);
  }
  if (auto written = write_all(fd, bytes); !written) return written;
  // release gives up ownership so that the destructor does not close again; some file systems
  // report a failed write only at close.
  if (::close(fd.release()) != 0) return io_error(errno);
  return {};
}

core::Result<void, ReplaceError> replace_through_part(const std::string& target, const std::string& part,
                                                      const std::string& folder, std::string_view bytes) {
  using Step = ReplaceError::Step;
  if (has_nul(target) || has_nul(part) || has_nul(folder)) return replace_failed(Step::Create, EINVAL);
  struct stat replaced {};
  // lstat looks at the entry itself: a link at the target does not count as a regular file, and
  // the rename replaces the link, not the file it points to.
  const bool replaces = ::lstat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
  // For a target of mode 0640 the part starts as 0600 and gets 0640 only once its bytes are
  // written.
  const mode_t create_mode = replaces ? 0600 : 0666;

  UniqueFd fd = create_part(part, create_mode);
  if (!fd && errno == EEXIST) {
    struct stat existing {};
    if (::lstat(part.c_str(), &existing) == 0 && (S_ISREG(existing.st_mode) || S_ISLNK(existing.st_mode))) {
      // ENOENT means the entry vanished in between, which frees the name just as well. Any other
      // unlink error stays in errno for the check below.
      if (::unlink(part.c_str()) == 0 || errno == ENOENT) fd = create_part(part, create_mode);
    } else {
      errno = EEXIST;  // a folder or another kind of entry has the name: it stays
    }
  }
  if (!fd) return replace_failed(Step::Create, errno);

  if (auto written = write_all(fd, bytes); !written) {
    return std::unexpected(ReplaceError{Step::Write, written.error().os_text});
  }
  if (replaces && ::fchmod(fd.get(), replaced.st_mode & 0777) != 0) return replace_failed(Step::KeepMode, errno);
  // Must come before the rename: otherwise a crash could leave the target's name on a file whose
  // bytes never reached the disk.
  if (::fsync(fd.get()) != 0) return replace_failed(Step::Flush, errno);
  fd.reset();

  if (::rename(part.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(part.c_str());
    return replace_failed(Step::Rename, err);
  }
  // The rename itself reaches the disk only with its folder.
  if (UniqueFd dir{retry_eintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); })}; dir) {
    ::fsync(dir.get());
  }
  // A folder that cannot be opened or synced is not reported, since the target already has its new
  // content.
  return {};
}

}  // namespace kavex::platform
