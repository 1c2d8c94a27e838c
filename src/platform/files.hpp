#pragma once
// File operations on user files (vault notes, dropped files): canonical paths, capped reads of
// regular files, checksums of files, and the edit lock with the in-place write under it.
// Every call blocks on the file system: workers only, never the GTK main thread. Every call is
// thread-safe. A path holding NUL fails every call with "Invalid argument", since the C calls
// underneath would cut the name short and act on another file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

namespace kavex::platform {

// The failure of a file operation, its system text taken at the failing call.
struct FsError {
  enum class Kind { Io, FileLocked, NotRegular, TooLarge, Escapes, Link };

  Kind kind = Kind::Io;
  std::string os_text;      // Io: strerror of the failing call
  std::string path;         // NotRegular, TooLarge, Link: the path as given
  std::uint64_t size = 0;   // TooLarge: the file's size
  std::uint64_t limit = 0;  // TooLarge: the cap it exceeds

  // "IO error: {os_text}", "File is locked by another application",
  // "Not a regular file: {path}", "File is too large to read: {path} ({size} bytes, limit {limit})",
  // Escapes (a link would lead out of the folder a file was reached from): the path guard's
  // "Access denied: path is not within any workspace vault"; Link (the file is a symbolic link):
  // "Refusing to write through a symbolic link: {path}".
  std::string display() const;
  bool operator==(const FsError&) const = default;
};

template <class T>
using FsResult = core::Result<T, FsError>;

// The largest user file read whole into memory; a note or an ontology is far smaller, and a
// bigger file would only let one request pin that much memory.
inline constexpr std::size_t kMaxUserFileBytes = std::size_t{64} * 1024 * 1024;

// True when `path` holds a NUL: a C call would cut the name short there and touch another file,
// so every operation refuses such a path as an I/O error ("Invalid argument").
bool has_nul(std::string_view path);

// The I/O failure with the system's text for `err`.
std::unexpected<FsError> io_error(int err);

// The final path of an existing file or folder (realpath(3)): absolute, every link resolved, no
// "." or ".." left. A relative path is taken from the working directory. A missing file has none:
// Io with "No such file or directory".
FsResult<std::string> canonical_path(const std::string& path);

// The whole content of a regular file of at most `max_bytes`, read under `lock_shared` (FileLocked
// while another handle holds a write lock on it). A FIFO or device is refused with NotRegular
// before any read (it is opened non-blocking, so naming one cannot hang the caller); a larger file
// with TooLarge.
FsResult<std::string> read_regular_file(const std::string& path, std::size_t max_bytes);

// The whole content of the regular file behind `fd`, read from its start, of at most `max_bytes`
// (TooLarge beyond, its path shown as `shown`).
FsResult<std::string> read_all(const UniqueFd& fd, std::size_t max_bytes, const std::string& shown);

// The size of the file behind `fd`, from fstat.
FsResult<std::uint64_t> file_size(const UniqueFd& fd);

// A regular file opened for reading, for callers that stream it: the same checks as
// `read_regular_file` (non-blocking open, NotRegular for a FIFO or device, the shared lock held
// until the descriptor closes), no size cap.
FsResult<UniqueFd> open_regular_file(const std::string& path);

// Reads at most `size` bytes from `fd` into `buffer`; 0 at the end of the file.
FsResult<std::size_t> read_some(const UniqueFd& fd, char* buffer, std::size_t size);

// Writes all of `bytes` to `fd` from its current offset, through short writes and EINTR; a write
// that takes nothing fails with EIO. Into a pipe whose reader has gone it fails with EPIPE: the
// SIGPIPE, which would end the process, is held back for the calling thread and discarded.
FsResult<void> write_all(const UniqueFd& fd, std::string_view bytes);

// A second descriptor (close-on-exec) of the same open file: it shares the file's offset and the
// open-file-description locks taken through `fd`.
FsResult<UniqueFd> duplicate(const UniqueFd& fd);

// The path the kernel gives for the file behind `fd` (its /proc/self/fd link); "" when it cannot
// say. A file removed since it was opened is shown with " (deleted)" after its old path.
std::string descriptor_path(const UniqueFd& fd);

// Whether `path` names a folder, links followed (stat). A path holding NUL names none.
bool is_folder(const std::string& path);

// SHA-256 of a regular file's bytes as they are on disk, 64 lower-case hex characters, read in
// chunks of 8192 bytes, under the shared lock (FileLocked while a write lock is held on it). A FIFO
// or device is refused with NotRegular.
FsResult<std::string> file_checksum(const std::string& path);

// The edit lock: opens an existing file (never creates one) for reading and writing and locks it
// whole, exclusively, without waiting. The lock is an open-file-description lock plus a flock on
// the same descriptor, so it is refused while another descriptor, in this process or another,
// holds a POSIX (fcntl/lockf) or a flock lock on the file. Open failure: Io; any refusal of
// either lock: FileLocked (the file is closed again). Closing the descriptor ends the lock.
FsResult<UniqueFd> open_locked(const std::string& path);

// The two locks of `open_locked` taken on an open descriptor: answers it, or FileLocked (closed).
FsResult<UniqueFd> lock_whole(UniqueFd fd);

// The shared lock every read of a user file takes, on a descriptor open for reading: an
// open-file-description read lock plus a shared flock, both without waiting. Refused while another
// descriptor, ours or another program's, holds a write lock of either kind (an edit lock, a
// writer's lockf or flock): FileLocked carrying the system's text for EWOULDBLOCK (the file is
// closed). Programs that take no lock are not stopped by it. Closing the descriptor ends it.
FsResult<UniqueFd> lock_shared(UniqueFd fd);

// Replaces the whole content of the file behind `fd` (from `open_locked`) with `bytes`, in place:
// same inode, no temporary file. Space for the new length is reserved before the first byte
// changes, so a full disk (or a file-size limit) fails with Io and leaves the old content intact.
// REQUIRES: `fd` open for writing.
FsResult<void> replace_content(const UniqueFd& fd, std::string_view bytes);

// `replace_content`, unless the file no longer holds `expected`: the bytes are compared right
// before the first one changes (after the space is reserved), so a program that rewrites the file
// in place without a lock loses at most what it writes in the few microseconds between the two.
// Answers nothing once replaced, or the bytes found instead, with nothing written. A file of more
// than `kMaxUserFileBytes` fails with TooLarge (its path shown as `shown`).
// REQUIRES: `fd` open for reading and writing.
FsResult<std::optional<std::string>> replace_content_if(const UniqueFd& fd, std::string_view bytes,
                                                        std::string_view expected, const std::string& shown);

// Releases both locks of `open_locked` while keeping the descriptor open. Errors are ignored:
// closing the descriptor releases them anyway.
void unlock(const UniqueFd& fd);

// Replaces the whole content of an existing file with the bytes of `content` under the edit lock
// and answers with their checksum. It never creates a file and never waits for a lock: Io when it
// cannot be opened, FileLocked when any other handle, ours included, holds a lock. The file keeps
// its inode; on any failure after the lock (Io) the old content is left as it was, unless the disk
// failed midway through the bytes themselves.
FsResult<std::string> write_file_locked(const std::string& path, std::string_view content);

// Who besides this user may change what a folder holds, judged from its open descriptor: a folder
// another user owns; else one others may add to or remove from (writable by all, or by a group that
// is not the user's own private group: a group of the user's name, their primary group, with no
// other member); else only this user. Failure: Io.
enum class FolderControl { OwnOnly, OtherOwner, OthersMayWrite };
FsResult<FolderControl> folder_control(const UniqueFd& fd);

}  // namespace kavex::platform
