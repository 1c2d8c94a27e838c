#include "platform/removal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/retry_eintr.hpp"

namespace kavex::platform {

namespace {

bool is_entry_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\0", 2)) == name.npos;
}

// Whether another open file holds the file behind `fd` (open read-only) for writing: the kernel
// refuses a read lease then. The lease is dropped at once. Its break signal is SIGURG, ignored by
// default, so that a writer opening the file in the moment between cannot end the process.
// Without leases (another owner's file, a file system without them) nothing can be told: false.
bool open_for_writing_elsewhere(int fd) {
  (void)::fcntl(fd, F_SETSIG, SIGURG);
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
  }
  return errno == EAGAIN;
}

// Judges the file moved to `aside` and unlinks it when it may go; answers what it found.
FsResult<RemovalOutcome> judge_aside(int dir, const std::string& aside, std::string_view checksum) {
  UniqueFd fd{retry_eintr(
      [&] { return ::openat(dir, aside.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); })};
  if (!fd) return errno == ENOENT ? RemovalOutcome::Gone : RemovalOutcome::Changed;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_error(errno);
  if (!S_ISREG(st.st_mode)) return RemovalOutcome::Changed;
  // An editor's lock, or a descriptor open for writing: its next write would land in a file gone.
  auto shared = lock_shared(std::move(fd));
  if (!shared) return RemovalOutcome::InUse;
  if (open_for_writing_elsewhere(shared->get())) return RemovalOutcome::InUse;
  auto digest = checksum_of(*shared);
  if (!digest) return std::unexpected(digest.error());
  if (*digest != checksum) return RemovalOutcome::Changed;
  if (::unlinkat(dir, aside.c_str(), 0) != 0) return io_error(errno);
  return RemovalOutcome::Removed;
}

}  // namespace

FsResult<bool> remove_file_at(const Place& place) {
  if (has_nul(place.name)) return io_error(EINVAL);
  if (::unlinkat(place.dir.get(), place.name.c_str(), 0) != 0) {
    if (errno == ENOENT) return false;
    return io_error(errno);
  }
  return true;
}

FsResult<RemovalOutcome> remove_if_unchanged(const Place& place, const std::string& aside, std::string_view checksum,
                                             std::string_view trash_name) {
  if (!is_entry_name(place.name) || !is_entry_name(aside) || place.name == aside) return io_error(EINVAL);
  const int dir = place.dir.get();
  struct stat st {};
  if (::fstatat(dir, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return io_error(errno);
    if (::fstatat(dir, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return RemovalOutcome::Gone;
      return io_error(errno);
    }
    if (!S_ISREG(st.st_mode)) return RemovalOutcome::Changed;
    if (::renameat2(dir, place.name.c_str(), dir, aside.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == ENOENT) return RemovalOutcome::Gone;
      return io_error(errno);
    }
  }
  auto judged = judge_aside(dir, aside, checksum);
  if (judged && (*judged == RemovalOutcome::Removed || *judged == RemovalOutcome::Gone)) return judged;
  // Back where it was; an editor's own file keeps the name when it took it meanwhile.
  if (::renameat2(dir, aside.c_str(), dir, place.name.c_str(), RENAME_NOREPLACE) == 0) return judged;
  if (errno != EEXIST) return io_error(errno);
  auto trash = open_trash_beside(place, trash_name);
  if (!trash) return std::unexpected(FsError{.kind = FsError::Kind::Io, .os_text = trash.error().os_text});
  for (int n = 0; n < 10000; ++n) {
    const std::string kept = n == 0 ? place.name : place.name + "." + std::to_string(n);
    if (::renameat2(dir, aside.c_str(), trash->get(), kept.c_str(), RENAME_NOREPLACE) == 0) return judged;
    if (errno != EEXIST) return io_error(errno);
  }
  return io_error(EEXIST);
}

}  // namespace kavex::platform
