/*
 * Opens, creates, renames, hashes and trashes files through descriptors of already opened folders
 * plus one last name, so that a path swapped in between does not lead an operation elsewhere. A
 * Place pairs such a folder descriptor with a name; it comes from a path beneath a root, from a
 * full path or from another Place, and the later calls take it as their anchor. Names are checked
 * for slashes and NULs before they reach the kernel, and the last component is not followed when
 * it is a link. Kind, identity and checksum are read from the open descriptor where there is one.
 * Moves use a rename that refuses to replace, and the trash functions build on that to put files
 * aside and bring them back.
 */
#include "platform/beneath.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "core/checksum.hpp"
#include "platform/retry_eintr.hpp"

namespace kavex::platform {

namespace {

// O_PATH gives a descriptor that serves only as a starting point for the *at calls; the folder
// can't be listed through it, which is why kept_aside opens "." anew.
constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Cleared the first time the kernel answers ENOSYS: the component walk is used from then on.
std::atomic<bool> g_have_openat2{true};

std::unexpected<FsError> escapes() { return std::unexpected(FsError{.kind = FsError::Kind::Escapes}); }

// The length 2 is needed: built from the bare literal, the view would end at the NUL and look for
// the slash only. A slash would make a name reach into another folder, and a NUL would cut it
// short in c_str().
bool has_slash_or_nul(std::string_view name) { return name.find_first_of(std::string_view("/\0", 2)) != name.npos; }

// The components of `rel`, "" and "." dropped; nothing when one is "..".
std::optional<std::vector<std::string>> components(std::string_view rel) {
  // "a//./b/" gives {"a", "b"}, "/a" gives {"a"}, and "" gives an empty list. ".." is refused even
  // where it would stay inside, as in "a/../b".
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    const std::string_view part = rel.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

// openat2 answers EAGAIN when a rename elsewhere raced the lookup; a few tries settle it.
int openat2_beneath(int root, const std::string& rel) {
  // RESOLVE_BENEATH lets the kernel follow links that stay under the root and refuse those that
  // leave it, checked during the lookup itself.
  open_how how{};
  how.flags = kDirFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd = -1;
  for (int attempt = 0; attempt < 16; ++attempt) {
    fd = int(retry_eintr([&] { return ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how); }));
    // After 16 tries the last EAGAIN is still in errno, and the caller reports it as an I/O error.
    if (fd >= 0 || errno != EAGAIN) break;
  }
  return fd;
}

// Opens one component at a time, each from the descriptor of the one before. O_NOFOLLOW applies to
// each step, so a link is answered with Escapes even if it points beneath the root; openat2 would
// follow that one. With no parts the result is a fresh descriptor of the root itself, and the
// caller keeps its own.
FsResult<UniqueFd> walk_beneath(const UniqueFd& root, const std::vector<std::string>& parts) {
  UniqueFd current{retry_eintr([&] { return ::openat(root.get(), ".", kDirFlags); })};
  if (!current) return io_error(errno);
  for (const auto& part : parts) {
    UniqueFd next{retry_eintr([&] { return ::openat(current.get(), part.c_str(), kDirFlags | O_NOFOLLOW); })};
    if (!next) {
      // Saved first, because the fstatat below may overwrite errno.
      const int err = errno;
      struct stat st {};
      // With O_PATH, O_DIRECTORY and O_NOFOLLOW together a link shows up as ENOTDIR, just as a
      // plain file does; only the fstatat tells the two apart.
      if (err == ELOOP || (err == ENOTDIR && ::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISLNK(st.st_mode))) {
        return escapes();
      }
      return io_error(err);
    }
    current = std::move(next);
  }
  return current;
}

// SHA-256 of the regular file `name` in `dir`, "" when it is no regular file or cannot be read.
std::string trashed_checksum(int dir, const std::string& name) {
  // O_NONBLOCK keeps the open from waiting when the name belongs to a FIFO; the S_ISREG test then
  // turns it away.
  UniqueFd fd{retry_eintr(
      [&] { return ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); })};
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  auto digest = checksum_of(fd);
  return digest ? std::move(*digest) : std::string();
}

// The names "{name}.{n}" in the trash folder, by n.
std::vector<std::string> kept_aside(int trash, const std::string& name) {
  std::vector<std::pair<std::uint64_t, std::string>> found;
  const int listing = retry_eintr([&] { return ::openat(trash, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (listing < 0) return {};
  // From here on the stream owns the descriptor and closedir closes it; only when fdopendir fails
  // must it be closed by hand.
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return {};
  }
  const std::string prefix = name + ".";
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entry_name(entry->d_name);
    if (!entry_name.starts_with(prefix)) continue;
    const std::string_view digits = entry_name.substr(prefix.size());
    // Nine digits at most, so stoull can't overflow. For "a.md" this takes "a.md.12" and passes
    // over "a.md.bak" and "a.md.".
    if (digits.empty() || digits.size() > 9 || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    found.emplace_back(std::stoull(std::string(digits)), std::string(entry_name));
  }
  ::closedir(dir);
  // Pairs compare by number first, so ".2" comes before ".10", which sorting the names as text
  // would reverse.
  std::ranges::sort(found);
  std::vector<std::string> out;
  for (auto& [n, entry_name] : found) out.push_back(std::move(entry_name));
  return out;
}

std::unexpected<TrashMoveError> trash_error(TrashMoveError::Step step, int err) {
  return std::unexpected(TrashMoveError{step, std::strerror(err)});
}

// The trash folder in `dir`, never through a link: a link or a file holding its name is ENOTDIR.
UniqueFd open_trash(int dir, const std::string& trash) {
  // The descriptor is tested by the callers together with errno, so nothing that may change errno
  // belongs between this open and their test.
  UniqueFd fd{retry_eintr([&] { return ::openat(dir, trash.c_str(), kDirFlags | O_NOFOLLOW); })};
  if (!fd && errno == ELOOP) errno = ENOTDIR;
  return fd;
}

}  // namespace

// Links in the path are followed here, the last component included; the limits on links begin with
// lookups made from the returned descriptor.
FsResult<UniqueFd> open_folder(const std::string& path) {
  if (has_nul(path)) return io_error(EINVAL);
  UniqueFd fd{retry_eintr([&] { return ::open(path.c_str(), kDirFlags); })};
  if (!fd) return io_error(errno);
  return fd;
}

FsResult<UniqueFd> open_folder_beneath(const UniqueFd& root, std::string_view rel) {
  if (has_nul(rel)) return io_error(EINVAL);
  const auto parts = components(rel);
  if (!parts) return escapes();
  // An empty path would make openat2 fail with ENOENT, so the root is reopened by the walk
  // instead.
  if (parts->empty()) return walk_beneath(root, {});
  if (g_have_openat2.load(std::memory_order_relaxed)) {
    std::string joined;
    for (const auto& part : *parts) joined += (joined.empty() ? "" : "/") + part;
    UniqueFd fd{openat2_beneath(root.get(), joined)};
    if (fd) return fd;
    // EXDEV is the kernel's answer to a lookup that would leave the root, ELOOP to a magic link or
    // too many links.
    if (errno == EXDEV || errno == ELOOP) return escapes();
    if (errno != ENOSYS) return io_error(errno);
    // Relaxed order is enough: the flag guards no other data, and a thread that still sees true
    // only makes one more call that ends in ENOSYS.
    g_have_openat2.store(false, std::memory_order_relaxed);
  }
  return walk_beneath(root, *parts);
}

// Opens the parent folder and hands back the last name unopened, so the entry need not exist yet.
// For the root itself the name is ".", which the functions that create or trash files refuse.
FsResult<Place> place_beneath(const UniqueFd& root, std::string_view rel) {
  if (has_nul(rel)) return io_error(EINVAL);
  const auto parts = components(rel);
  if (!parts) return escapes();
  if (parts->empty()) {
    auto dir = open_folder_beneath(root, "");
    if (!dir) return std::unexpected(dir.error());
    return Place{std::move(*dir), "."};
  }
  // For "a/b/" the last character that is no slash is at 2, so the trimmed text is "a/b", the cut
  // is at 1 and "a" gets opened. For "b" there is no cut, and the root is the parent.
  const std::size_t slash = rel.find_last_not_of('/');
  const std::string_view trimmed = rel.substr(0, slash + 1);
  const std::size_t cut = trimmed.rfind('/');
  auto dir = open_folder_beneath(root, cut == std::string_view::npos ? std::string_view() : trimmed.substr(0, cut));
  if (!dir) return std::unexpected(dir.error());
  return Place{std::move(*dir), parts->back()};
}

// Needs a slash and a real name after it: "/a/b" gives the folder "/a" and the name "b", while
// "b", "/a/" and "/a/.." are EINVAL.
FsResult<Place> place_of(const std::string& path) {
  if (has_nul(path)) return io_error(EINVAL);
  const std::size_t cut = path.rfind('/');
  if (cut == std::string::npos || cut + 1 == path.size()) return io_error(EINVAL);
  const std::string name = path.substr(cut + 1);
  if (name == "." || name == "..") return io_error(EINVAL);
  // For "/b" the text before the cut is empty, so the root folder has to be named outright.
  auto dir = open_folder(cut == 0 ? "/" : path.substr(0, cut));
  if (!dir) return std::unexpected(dir.error());
  return Place{std::move(*dir), name};
}

FsResult<Place> sibling(const Place& place, std::string name) {
  if (has_slash_or_nul(name)) return io_error(EINVAL);
  auto dir = duplicate(place.dir);
  if (!dir) return std::unexpected(dir.error());
  return Place{std::move(*dir), std::move(name)};
}

// Missing stands for any failed lookup, such as a denied one, and for a name that can't be a
// single component.
EntryKind entry_kind(const Place& place) {
  struct stat st {};
  if (has_slash_or_nul(place.name)) return EntryKind::Missing;
  if (::fstatat(place.dir.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Missing;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  return S_ISREG(st.st_mode) ? EntryKind::Regular : EntryKind::Other;
}

// lstat spares only the last component; links earlier in the path are followed.
EntryKind entry_kind(const std::string& path) {
  struct stat st {};
  if (has_nul(path) || ::lstat(path.c_str(), &st) != 0) return EntryKind::Missing;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  return S_ISREG(st.st_mode) ? EntryKind::Regular : EntryKind::Other;
}

namespace {

// Opens first and judges the descriptor afterwards, so the file tested is the one returned even if
// the name is given to another file meanwhile. `shown` is used only in the error.
FsResult<UniqueFd> open_judged(const Place& place, int flags, const std::string& shown) {
  if (has_slash_or_nul(place.name)) return io_error(EINVAL);
  UniqueFd fd{retry_eintr(
      [&] { return ::openat(place.dir.get(), place.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY); })};
  if (!fd) {
    if (errno == ELOOP) return std::unexpected(FsError{.kind = FsError::Kind::Link, .path = shown});
    return io_error(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_error(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(FsError{.kind = FsError::Kind::NotRegular, .path = shown});
  return fd;
}

}  // namespace

FsResult<UniqueFd> open_regular_at(const Place& place, const std::string& shown) {
  // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer before its kind could
  // be judged.
  auto fd = open_judged(place, O_RDONLY | O_NONBLOCK, shown);
  if (!fd) return fd;
  return lock_shared(std::move(*fd));
}

// pread with an offset of its own leaves the descriptor's file position alone, so the caller can
// go on reading from where it was.
FsResult<std::string> checksum_of(const UniqueFd& fd) {
  core::Sha256 sha;
  char buffer[8192];
  off_t at = 0;
  for (;;) {
    const ssize_t n = retry_eintr([&] { return ::pread(fd.get(), buffer, sizeof buffer, at); });
    if (n < 0) return io_error(errno);
    if (n == 0) break;
    sha.update({buffer, std::size_t(n)});
    at += n;
  }
  return sha.hex_digest();
}

FsResult<UniqueFd> open_locked_at(const Place& place, const std::string& shown) {
  // No O_CREAT: only an existing file is ever locked or written.
  auto fd = open_judged(place, O_RDWR, shown);
  // Only a descriptor judged to be a regular file reaches the lock.
  if (!fd) return fd;
  return lock_whole(std::move(*fd));
}

// Device and inode together name a file on the running system. Comparing this with identity_at
// tells whether a name still leads to the file that is open.
FsResult<FileIdentity> identity_of(const UniqueFd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_error(errno);
  return FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

// A link yields its own identity, not that of its target.
FsResult<FileIdentity> identity_at(const Place& place) {
  if (has_slash_or_nul(place.name)) return io_error(EINVAL);
  struct stat st {};
  if (::fstatat(place.dir.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return io_error(errno);
  return FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

// O_EXCL makes an entry already holding the name, even a dangling link, fail with EEXIST. If
// writing or closing fails, the new file is removed again, so no partial file stays under the
// name.
FsResult<void> create_new_file_at(const Place& place, std::string_view bytes) {
  if (has_slash_or_nul(place.name) || place.name == "." || place.name == "..") return io_error(EINVAL);
  const int dir = place.dir.get();
  const char* name = place.name.c_str();
  UniqueFd fd{retry_eintr(
      [&] { return ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644); })};
  if (!fd) return io_error(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = retry_eintr([&] { return ::write(fd.get(), bytes.data() + done, bytes.size() - done); });
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in for it; going on would risk looping
      // without progress.
      const int err = n < 0 ? errno : EIO;
      fd.reset();
      ::unlinkat(dir, name, 0);  // ours alone: O_EXCL made it a moment ago
      return io_error(err);
    }
    done += std::size_t(n);
  }
  // release() comes first so that the descriptor isn't closed a second time. EINTR counts as
  // closed, since Linux has already given the descriptor up by then.
  if (::close(fd.release()) != 0 && errno != EINTR) {
    const int err = errno;
    ::unlinkat(dir, name, 0);
    return io_error(err);
  }
  return {};
}

// Test and rename are one step in the kernel, so no file can take the target name in between. A
// taken target is an outcome for the caller to handle, not an error; folders on different file
// systems end in an I/O error.
FsResult<RenameOutcome> rename_no_replace_at(const Place& from, const Place& to) {
  if (has_slash_or_nul(from.name) || has_slash_or_nul(to.name)) return io_error(EINVAL);
  if (::renameat2(from.dir.get(), from.name.c_str(), to.dir.get(), to.name.c_str(), RENAME_NOREPLACE) == 0) {
    return RenameOutcome::Renamed;
  }
  if (errno == EEXIST) return RenameOutcome::TargetTaken;
  return io_error(errno);
}

core::Result<UniqueFd, TrashMoveError> open_trash_beside(const Place& place, std::string_view trash_name) {
  const std::string trash(trash_name);
  // EEXIST: made before, or by another delete a moment ago; the open below judges what is there.
  if (::mkdirat(place.dir.get(), trash.c_str(), 0777) != 0 && errno != EEXIST) {
    return trash_error(TrashMoveError::Step::CreateDir, errno);
  }
  UniqueFd dir = open_trash(place.dir.get(), trash);
  if (!dir) return trash_error(TrashMoveError::Step::CreateDir, errno);
  return dir;
}

core::Result<void, TrashMoveError> move_into_trash(const Place& place, const UniqueFd& trash) {
  if (has_slash_or_nul(place.name) || place.name == "." || place.name == "..") {
    return trash_error(TrashMoveError::Step::Move, EINVAL);
  }
  const int parent = place.dir.get();
  const char* name = place.name.c_str();
  // A file of the same name already in the trash (an earlier note that lived at the same place)
  // is kept under the first free "{name}.{n}" instead of being replaced.
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (::renameat2(parent, name, trash.get(), name, RENAME_NOREPLACE) == 0) return {};
    // ENOENT can mean the file or the trash folder, so the source is looked up again to tell
    // which.
    if (errno == ENOENT) {
      struct stat st {};
      if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};  // gone meanwhile: nothing to move
      return trash_error(TrashMoveError::Step::Move, ENOENT);  // the trash folder went away
    }
    if (errno != EEXIST) return trash_error(TrashMoveError::Step::Move, errno);
    // With "a.md" and "a.md.1" in the trash, n = 1 meets EEXIST and n = 2 moves the old "a.md" to
    // "a.md.2"; the next attempt then finds the name free. Several attempts are made because
    // another delete may take it first.
    bool kept = false;
    for (int n = 1; n < 10000 && !kept; ++n) {
      const std::string aside = place.name + "." + std::to_string(n);
      if (::renameat2(trash.get(), name, trash.get(), aside.c_str(), RENAME_NOREPLACE) == 0) {
        kept = true;
      } else if (errno != EEXIST) {
        return trash_error(TrashMoveError::Step::Move, errno);
      }
    }
    if (!kept) return trash_error(TrashMoveError::Step::Move, EEXIST);
  }
  return trash_error(TrashMoveError::Step::Move, EEXIST);
}

core::Result<void, TrashMoveError> move_to_trash_at(const Place& place, std::string_view trash_name) {
  // Checked here as well as in move_into_trash, so that a refused name doesn't leave a new trash
  // folder behind.
  if (has_slash_or_nul(place.name) || place.name == "." || place.name == "..") {
    return trash_error(TrashMoveError::Step::Move, EINVAL);
  }
  auto trash = open_trash_beside(place, trash_name);
  if (!trash) return std::unexpected(trash.error());
  return move_into_trash(place, *trash);
}

// Success doesn't promise that a file came back: it is also returned when the trash can't be
// opened, holds no such file, or the old place is occupied. Only a bad name or a failed rename
// gives an error.
core::Result<void, std::string> move_from_trash_at(const Place& place, std::string_view trash_name,
                                                   const std::optional<std::string>& checksum) {
  if (has_slash_or_nul(place.name) || place.name == "." || place.name == "..") {
    return std::unexpected(std::string(std::strerror(EINVAL)));
  }
  const UniqueFd dir = open_trash(place.dir.get(), std::string(trash_name));
  if (!dir) return {};
  // Two notes that lived at the same place leave "{name}" and "{name}.{n}": the note's own file is
  // the one holding the bytes it last stored.
  std::string chosen = place.name;
  // The plain name is tried first, then the numbered ones from the lowest up, until the bytes
  // match. Without a checksum, or with no match, the choice stays at the plain name.
  if (checksum && trashed_checksum(dir.get(), chosen) != *checksum) {
    for (auto& aside : kept_aside(dir.get(), place.name)) {
      if (trashed_checksum(dir.get(), aside) == *checksum) {
        chosen = std::move(aside);
        break;
      }
    }
  }
  struct stat st {};
  // Both lookups only ask whether an entry exists; what they write to `st` is not read.
  if (::fstatat(dir.get(), chosen.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  if (::fstatat(place.dir.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return {};
  if (::renameat2(dir.get(), chosen.c_str(), place.dir.get(), place.name.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return {};  // taken since the test: the file there stays
    return std::unexpected(std::string(std::strerror(errno)));
  }
  return {};
}

}  // namespace kavex::platform
