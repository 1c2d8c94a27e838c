#include "platform/note_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/retry_eintr.hpp"

namespace kavex::platform {

bool exists_not_following_links(const std::string& path) {
  if (has_nul(path)) return false;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

FsResult<void> create_new_file(const std::string& path, std::string_view bytes) {
  if (has_nul(path)) return io_error(EINVAL);
  UniqueFd fd{retry_eintr(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644); })};
  if (!fd) return io_error(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = retry_eintr([&] { return ::write(fd.get(), bytes.data() + done, bytes.size() - done); });
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      fd.reset();
      ::unlink(path.c_str());  // ours alone: O_EXCL made it a moment ago
      return io_error(err);
    }
    done += std::size_t(n);
  }
  if (::close(fd.release()) != 0 && errno != EINTR) {
    const int err = errno;
    ::unlink(path.c_str());
    return io_error(err);
  }
  return {};
}

FsResult<RenameOutcome> rename_no_replace(const std::string& from, const std::string& to) {
  if (has_nul(from) || has_nul(to)) return io_error(EINVAL);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return RenameOutcome::Renamed;
  }
  if (errno == EEXIST) return RenameOutcome::TargetTaken;
  return io_error(errno);
}

}  // namespace kavex::platform
