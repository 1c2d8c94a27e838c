#include "platform/process_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/retry_eintr.hpp"

namespace kavex::platform {

FsResult<UniqueFd> lock_file_waiting(const std::string& path, std::chrono::milliseconds timeout) {
  if (has_nul(path)) return io_error(EINVAL);
  // O_NOFOLLOW: a link planted in the data folder must not make us create or lock another file.
  UniqueFd fd{retry_eintr(
      [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600); })};
  if (!fd) return io_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_error(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(FsError{.kind = FsError::Kind::NotRegular, .path = path});
  // F_OFD_SETLK, not F_SETLK: a classic lock belongs to the process, and any close() of the same
  // file elsewhere in it would drop the lock. There is no timed wait for it, so it is polled.
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (retry_eintr([&] { return ::fcntl(fd.get(), F_OFD_SETLK, &range); }) == 0) return fd;
    if (errno != EAGAIN && errno != EACCES) return io_error(errno);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::unexpected(FsError{.kind = FsError::Kind::FileLocked});
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace kavex::platform
