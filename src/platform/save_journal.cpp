#include "platform/save_journal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

#include "core/uuid.hpp"
#include "platform/retry_eintr.hpp"
#include "platform/unique_fd.hpp"

namespace kavex::platform {

namespace {

constexpr std::string_view kEntrySuffix = ".entry";
constexpr std::string_view kPartSuffix = ".part";
// How many "{name}.{n}" a trash copy tries before it gives up ("File exists").
constexpr int kMaxTrashSuffix = 10000;

UniqueFd open_dir(int at, const std::string& path) {
  return UniqueFd{retry_eintr([&] { return ::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); })};
}

// The folder made when missing (mode 0700, its parent must exist) and opened, never through a link.
FsResult<UniqueFd> make_dir(int at, const std::string& path, mode_t mode) {
  if (::mkdirat(at, path.c_str(), mode) != 0 && errno != EEXIST) return io_error(errno);
  UniqueFd fd = open_dir(at, path);
  if (!fd) return io_error(errno == ELOOP ? ENOTDIR : errno);
  return fd;
}

// The entry's write lock, without waiting: false while another open file description holds it.
bool take_hold(const UniqueFd& fd) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  return retry_eintr([&] { return ::fcntl(fd.get(), F_OFD_SETLK, &range); }) == 0;
}

UniqueFd open_entry(int dir, const std::string& name) {
  return UniqueFd{retry_eintr([&] { return ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC); })};
}

FsResult<std::string> read_all_of(const UniqueFd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_error(errno);
  if (!S_ISREG(st.st_mode)) return io_error(EINVAL);
  std::string out;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = retry_eintr([&] { return ::pread(fd.get(), buffer, sizeof buffer, off_t(out.size())); });
    if (n < 0) return io_error(errno);
    if (n == 0) return out;
    out.append(buffer, std::size_t(n));
  }
}

}  // namespace

std::string journal_dir_for(const std::string& database_path) {
  return (std::filesystem::path(database_path).parent_path() / "save-journal").string();
}

FsResult<JournalEntry> write_journal_entry(const std::string& dir, std::string_view bytes) {
  if (has_nul(dir)) return io_error(EINVAL);
  auto folder = make_dir(AT_FDCWD, dir, 0700);
  if (!folder) return std::unexpected(folder.error());
  // A UUID keeps two saves apart; the clock in front keeps the entries in the order they were made.
  const std::string stem = std::to_string(::time(nullptr)) + "-" + core::new_uuid_v4();
  const std::string part = stem + std::string(kPartSuffix);
  const std::string name = stem + std::string(kEntrySuffix);
  UniqueFd fd{retry_eintr([&] {
    return ::openat(folder->get(), part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  })};
  if (!fd) return io_error(errno);
  auto failed = [&](int err) {
    ::unlinkat(folder->get(), part.c_str(), 0);
    return io_error(err);
  };
  // Held from its first byte: a start elsewhere never takes the entry for one a kill left.
  if (!take_hold(fd)) return failed(errno);
  if (auto written = write_all(fd, bytes); !written) {
    ::unlinkat(folder->get(), part.c_str(), 0);
    return std::unexpected(written.error());
  }
  if (::fsync(fd.get()) != 0) return failed(errno);
  if (::renameat(folder->get(), part.c_str(), folder->get(), name.c_str()) != 0) return failed(errno);
  if (::fsync(folder->get()) != 0) return io_error(errno);
  return JournalEntry{name, {}, std::move(fd)};
}

FsResult<void> remove_journal_entry(const std::string& dir, const std::string& name) {
  if (has_nul(dir) || has_nul(name)) return io_error(EINVAL);
  UniqueFd folder = open_dir(AT_FDCWD, dir);
  if (!folder) return errno == ENOENT ? FsResult<void>{} : io_error(errno);
  if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) return io_error(errno);
  if (::fsync(folder.get()) != 0) return io_error(errno);
  return {};
}

FsResult<std::vector<JournalEntry>> journal_entries(const std::string& dir) {
  if (has_nul(dir)) return io_error(EINVAL);
  UniqueFd folder = open_dir(AT_FDCWD, dir);
  if (!folder) {
    if (errno == ENOENT) return std::vector<JournalEntry>{};
    return io_error(errno);
  }
  // fdopendir takes the descriptor over; a duplicate keeps ours for the reads.
  const int listing_fd = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return io_error(errno);
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listing_fd), ::closedir);
  if (!listing) {
    const int err = errno;
    ::close(listing_fd);
    return io_error(err);
  }
  std::vector<std::string> names;
  while (const dirent* item = ::readdir(listing.get())) {
    const std::string name = item->d_name;
    if (name.ends_with(kPartSuffix)) {
      // Cut off before it was synced and renamed: its save never touched the note's file. One
      // still held is being written by a save that runs in another process.
      UniqueFd part = open_entry(folder.get(), name);
      if (part && take_hold(part)) ::unlinkat(folder.get(), name.c_str(), 0);
    } else if (name.ends_with(kEntrySuffix)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  std::vector<JournalEntry> entries;
  for (auto& name : names) {
    UniqueFd fd = open_entry(folder.get(), name);
    if (!fd) {
      if (errno == ENOENT) continue;  // finished meanwhile by its owner
      return io_error(errno);
    }
    if (!take_hold(fd)) continue;  // a save in flight in another process: it is the owner's
    auto bytes = read_all_of(fd);
    if (!bytes) return std::unexpected(bytes.error());
    entries.push_back({std::move(name), std::move(*bytes), std::move(fd)});
  }
  return entries;
}

FsResult<FileIdentity> file_identity(const std::string& path) {
  if (has_nul(path)) return io_error(EINVAL);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return io_error(errno);
  return FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

namespace {

// Writes `bytes` as a new file in the trash folder `trash_name` of the folder `parent`, under
// "{name}" (when `first` is 0) or the first free "{name}.{n}" from n = `first`; answers the name.
FsResult<std::string> copy_into_trash(int parent, const std::string& name, std::string_view bytes,
                                      std::string_view trash_name, int first) {
  auto trash = make_dir(parent, std::string(trash_name), 0777);
  if (!trash) return std::unexpected(trash.error());
  for (int n = first; n < kMaxTrashSuffix; ++n) {
    const std::string candidate = n == 0 ? name : name + "." + std::to_string(n);
    UniqueFd fd{retry_eintr([&] {
      return ::openat(trash->get(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    })};
    if (!fd) {
      if (errno == EEXIST) continue;
      return io_error(errno);
    }
    auto written = write_all(fd, bytes);
    if (written && ::fsync(fd.get()) != 0) written = io_error(errno);
    if (!written) {
      ::unlinkat(trash->get(), candidate.c_str(), 0);
      return std::unexpected(written.error());
    }
    return candidate;
  }
  return io_error(EEXIST);
}

}  // namespace

FsResult<std::string> keep_copy_in_trash(const std::string& path, std::string_view bytes, std::string_view trash_name) {
  if (has_nul(path)) return io_error(EINVAL);
  const std::filesystem::path file(path);
  const std::string name = file.filename().string();
  if (name.empty() || name == "." || name == "..") return io_error(EINVAL);
  const std::string parent = file.has_parent_path() ? file.parent_path().string() : ".";
  UniqueFd parent_fd = open_dir(AT_FDCWD, parent);
  if (!parent_fd) return io_error(errno);
  auto kept = copy_into_trash(parent_fd.get(), name, bytes, trash_name, 0);
  if (!kept) return std::unexpected(kept.error());
  return parent + "/" + std::string(trash_name) + "/" + *kept;
}

FsResult<std::string> keep_aside_in_trash_at(const Place& place, std::string_view bytes, std::string_view trash_name) {
  if (has_nul(place.name) || place.name.find('/') != std::string::npos || place.name == "." || place.name == "..") {
    return io_error(EINVAL);
  }
  return copy_into_trash(place.dir.get(), place.name, bytes, trash_name, 1);
}

}  // namespace kavex::platform
