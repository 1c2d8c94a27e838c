#include "platform/files.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <csignal>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/checksum.hpp"
#include "platform/retry_eintr.hpp"

namespace kavex::platform {

void UniqueFd::reset(int fd) noexcept {
  // No retry on EINTR: Linux frees the descriptor even then, and a retry could close another
  // thread's new descriptor.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

constexpr std::size_t kChecksumChunk = 8192;

std::unexpected<FsError> not_regular(const std::string& path) {
  return std::unexpected(FsError{.kind = FsError::Kind::NotRegular, .path = path});
}

std::unexpected<FsError> too_large(const std::string& path, std::uint64_t size, std::uint64_t limit) {
  return std::unexpected(FsError{.kind = FsError::Kind::TooLarge, .path = path, .size = size, .limit = limit});
}


// Opens a user file for reading, under the shared lock. O_NONBLOCK: opening a FIFO with no writer
// must not hang a worker; fstat then refuses it. O_NOCTTY: a terminal named like a note must not
// become ours.
FsResult<UniqueFd> open_regular_for_reading(const std::string& path, struct stat& st) {
  if (has_nul(path)) return io_error(EINVAL);
  UniqueFd fd{retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); })};
  if (!fd) return io_error(errno);
  if (::fstat(fd.get(), &st) != 0) return io_error(errno);
  if (!S_ISREG(st.st_mode)) return not_regular(path);
  return lock_shared(std::move(fd));
}

// The file behind `fd` from its start, `size` being the size fstat saw. Read to the end, not just
// to that size: the file may grow while we read. One byte beyond the cap tells that it outgrew it.
FsResult<std::string> read_from_start(const UniqueFd& fd, std::uint64_t size, std::size_t max_bytes,
                                      const std::string& shown) {
  if (size > max_bytes) return too_large(shown, size, max_bytes);
  std::string out;
  out.resize(std::size_t(size));
  std::size_t filled = 0;
  const std::size_t room = max_bytes < SIZE_MAX ? max_bytes + 1 : max_bytes;
  for (;;) {
    if (filled == out.size()) {
      if (out.size() > max_bytes) return too_large(shown, out.size(), max_bytes);
      if (out.size() == room) break;
      out.resize(std::min(room, std::max(out.size() * 2, out.size() + 4096)));
    }
    const ssize_t n =
        retry_eintr([&] { return ::pread(fd.get(), out.data() + filled, out.size() - filled, off_t(filled)); });
    if (n < 0) return io_error(errno);
    if (n == 0) break;
    filled += std::size_t(n);
  }
  if (filled > max_bytes) return too_large(shown, filled, max_bytes);
  out.resize(filled);
  return out;
}

}  // namespace

bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::unexpected<FsError> io_error(int err) {
  return std::unexpected(FsError{.kind = FsError::Kind::Io, .os_text = std::strerror(err)});
}

std::string FsError::display() const {
  switch (kind) {  // no default: -Wswitch names a new Kind without a text
    case Kind::Io: return fmt::format("IO error: {}", os_text);
    case Kind::FileLocked: return "File is locked by another application";
    case Kind::NotRegular: return fmt::format("Not a regular file: {}", path);
    case Kind::TooLarge: return fmt::format("File is too large to read: {} ({} bytes, limit {})", path, size, limit);
    case Kind::Escapes: return "Access denied: path is not within any workspace vault";
    case Kind::Link: return fmt::format("Refusing to write through a symbolic link: {}", path);
  }
  std::unreachable();
}

FsResult<std::string> canonical_path(const std::string& path) {
  if (has_nul(path)) return io_error(EINVAL);
  std::unique_ptr<char, decltype(&std::free)> resolved{::realpath(path.c_str(), nullptr), &std::free};
  if (!resolved) return io_error(errno);
  return std::string(resolved.get());
}

FsResult<std::string> read_regular_file(const std::string& path, std::size_t max_bytes) {
  struct stat st {};
  auto fd = open_regular_for_reading(path, st);
  if (!fd) return std::unexpected(fd.error());
  return read_from_start(*fd, std::uint64_t(st.st_size), max_bytes, path);
}

FsResult<std::string> read_all(const UniqueFd& fd, std::size_t max_bytes, const std::string& shown) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_error(errno);
  return read_from_start(fd, std::uint64_t(st.st_size), max_bytes, shown);
}

FsResult<std::uint64_t> file_size(const UniqueFd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_error(errno);
  return std::uint64_t(st.st_size);
}

FsResult<UniqueFd> open_regular_file(const std::string& path) {
  struct stat st {};
  return open_regular_for_reading(path, st);
}

FsResult<std::size_t> read_some(const UniqueFd& fd, char* buffer, std::size_t size) {
  const ssize_t n = retry_eintr([&] { return ::read(fd.get(), buffer, size); });
  if (n < 0) return io_error(errno);
  return std::size_t(n);
}

FsResult<void> write_all(const UniqueFd& fd, std::string_view bytes) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  int err = 0;
  while (!bytes.empty()) {
    const ssize_t n = retry_eintr([&] { return ::write(fd.get(), bytes.data(), bytes.size()); });
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    bytes.remove_prefix(std::size_t(n));
  }
  if (err == EPIPE) {
    const timespec none{0, 0};
    ::sigtimedwait(&pipe_only, nullptr, &none);  // this thread's pending SIGPIPE, taken unseen
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (err != 0) return io_error(err);
  return {};
}

FsResult<UniqueFd> duplicate(const UniqueFd& fd) {
  UniqueFd copy{::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0)};
  if (!copy) return io_error(errno);
  return copy;
}

std::string descriptor_path(const UniqueFd& fd) {
  char buffer[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd.get());
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  return n > 0 && std::size_t(n) < sizeof buffer ? std::string(buffer, std::size_t(n)) : std::string();
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FsResult<std::string> file_checksum(const std::string& path) {
  struct stat st {};
  auto fd = open_regular_for_reading(path, st);
  if (!fd) return std::unexpected(fd.error());
  core::Sha256 sha;
  char buffer[kChecksumChunk];
  for (;;) {
    const ssize_t n = retry_eintr([&] { return ::read(fd->get(), buffer, sizeof buffer); });
    if (n < 0) return io_error(errno);
    if (n == 0) break;
    sha.update({buffer, std::size_t(n)});
  }
  return sha.hex_digest();
}

FsResult<UniqueFd> open_locked(const std::string& path) {
  if (has_nul(path)) return io_error(EINVAL);
  // No O_CREAT: only an existing file is ever locked or written.
  UniqueFd fd{retry_eintr([&] { return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY); })};
  if (!fd) return io_error(errno);
  return lock_whole(std::move(fd));
}

FsResult<UniqueFd> lock_whole(UniqueFd fd) {
  // F_OFD_SETLK, not F_SETLK: a classic lock belongs to the process, so a second handle of ours
  // would get it too and any close() in the process would drop it. l_len 0 covers the whole file,
  // however far it grows.
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;
  if (retry_eintr([&] { return ::fcntl(fd.get(), F_OFD_SETLK, &range); }) != 0) {
    return std::unexpected(FsError{.kind = FsError::Kind::FileLocked});
  }
  // flock as well: byte-range locks and flock locks do not see each other on Linux.
  if (retry_eintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
    return std::unexpected(FsError{.kind = FsError::Kind::FileLocked});
  }
  return fd;
}

FsResult<UniqueFd> lock_shared(UniqueFd fd) {
  // A refusal means another descriptor holds a write lock. Any other failure means the file
  // system keeps no locks of that kind, so no edit lock can be held there either: read unlocked.
  const auto refused = [](int err) { return err == EWOULDBLOCK || err == EACCES; };  // EAGAIN is EWOULDBLOCK
  struct flock range {};
  range.l_type = F_RDLCK;
  range.l_whence = SEEK_SET;
  if (retry_eintr([&] { return ::fcntl(fd.get(), F_OFD_SETLK, &range); }) != 0 && refused(errno)) {
    return std::unexpected(FsError{.kind = FsError::Kind::FileLocked, .os_text = std::strerror(EWOULDBLOCK)});
  }
  if (retry_eintr([&] { return ::flock(fd.get(), LOCK_SH | LOCK_NB); }) != 0 && refused(errno)) {
    return std::unexpected(FsError{.kind = FsError::Kind::FileLocked, .os_text = std::strerror(EWOULDBLOCK)});
  }
  return fd;
}

FsResult<void> replace_content(const UniqueFd& fd, std::string_view bytes) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_error(errno);
  const off_t new_size = off_t(bytes.size());
  // Reserve the space first: a full disk then fails here, before the first old byte changes.
  if (new_size > st.st_size) {
    int rc;
    do rc = ::posix_fallocate(fd.get(), 0, new_size);
    while (rc == EINTR);
    if (rc != 0) {
      // posix_fallocate may have extended the file before failing; give it back its old length.
      (void)retry_eintr([&] { return ::ftruncate(fd.get(), st.st_size); });
      return io_error(rc);
    }
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = retry_eintr(
        [&] { return ::pwrite(fd.get(), bytes.data() + written, bytes.size() - written, off_t(written)); });
    if (n < 0) {
      const int err = errno;
      if (written == 0) (void)retry_eintr([&] { return ::ftruncate(fd.get(), st.st_size); });
      return io_error(err);
    }
    written += std::size_t(n);
  }
  if (retry_eintr([&] { return ::ftruncate(fd.get(), new_size); }) != 0) return io_error(errno);
  return {};
}

namespace {

// A write lease on the file while its bytes are compared and replaced: every other open of it (an
// editor that truncates and rewrites in place) waits until the new bytes are in, and then finds
// them. The kernel grants one only while no other descriptor is open on the file; without it the
// comparison alone stands. The lease's break signal is ignored: the holder lets go within
// microseconds anyway.
constexpr int kLeaseTries = 50;  // a millisecond apart
class WriteLease {
 public:
  explicit WriteLease(const UniqueFd& fd) : fd_(fd.get()) {
    static const bool kIgnored = [] {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      return ::sigaction(SIGIO, &ignore, nullptr) == 0;
    }();
    // Refused while another descriptor is open on it: most often an editor in the middle of its
    // own save, done within a few milliseconds.
    for (int tries = 0; kIgnored && tries < kLeaseTries; ++tries) {
      if (::fcntl(fd_, F_SETLEASE, F_WRLCK) == 0) {
        held_ = true;
        break;
      }
      if (errno != EAGAIN) break;
      ::usleep(1000);
    }
  }
  ~WriteLease() {
    if (held_) (void)::fcntl(fd_, F_SETLEASE, F_UNLCK);
  }
  WriteLease(const WriteLease&) = delete;
  WriteLease& operator=(const WriteLease&) = delete;

 private:
  int fd_;
  bool held_ = false;
};

}  // namespace

FsResult<std::optional<std::string>> replace_content_if(const UniqueFd& fd, std::string_view bytes,
                                                        std::string_view expected, const std::string& shown) {
  const WriteLease lease(fd);
  // Reserved without changing the length, so that the comparison sees the file as it is.
  int rc;
  do rc = ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, off_t(std::max<std::size_t>(bytes.size(), 1)));
  while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EOPNOTSUPP) return io_error(errno);
  auto now = read_all(fd, kMaxUserFileBytes, shown);
  if (!now) return std::unexpected(now.error());
  if (*now != expected) return std::optional<std::string>(std::move(*now));
  if (auto replaced = replace_content(fd, bytes); !replaced) return std::unexpected(replaced.error());
  return std::optional<std::string>();
}

void unlock(const UniqueFd& fd) {
  struct flock range {};
  range.l_type = F_UNLCK;
  range.l_whence = SEEK_SET;
  (void)retry_eintr([&] { return ::fcntl(fd.get(), F_OFD_SETLK, &range); });
  (void)retry_eintr([&] { return ::flock(fd.get(), LOCK_UN); });
}

FsResult<std::string> write_file_locked(const std::string& path, std::string_view content) {
  auto fd = open_locked(path);
  if (!fd) return std::unexpected(fd.error());
  auto written = replace_content(*fd, content);
  unlock(*fd);
  if (!written) return std::unexpected(written.error());
  return core::content_checksum(content);
}

namespace {

// True when `gid` is the user's private group: named as the user, their primary group, no other
// member listed. Under a umask of 002 such a group-writable folder is writable by the user alone.
bool is_private_group(gid_t gid) {
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* user = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size() / 2, &user) != 0 || !user) return false;
  if (user->pw_gid != gid) return false;
  struct group gr {};
  struct group* group = nullptr;
  char* second_half = buffer.data() + buffer.size() / 2;
  if (::getgrgid_r(gid, &gr, second_half, buffer.size() / 2, &group) != 0 || !group) return false;
  if (std::string_view(group->gr_name) != user->pw_name) return false;
  for (char** member = group->gr_mem; member && *member; ++member) {
    if (std::string_view(*member) != user->pw_name) return false;
  }
  return true;
}

}  // namespace

FsResult<FolderControl> folder_control(const UniqueFd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_error(errno);
  if (st.st_uid != ::geteuid()) return FolderControl::OtherOwner;
  if ((st.st_mode & S_IWOTH) != 0) return FolderControl::OthersMayWrite;
  if ((st.st_mode & S_IWGRP) != 0 && !is_private_group(st.st_gid)) return FolderControl::OthersMayWrite;
  return FolderControl::OwnOnly;
}

}  // namespace kavex::platform
