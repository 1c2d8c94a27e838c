#pragma once
// CommandError, the error of the locked write, the edit locks and the vault watcher, and the two
// file operations every note-writing command shares: the edit-lock opener and the locked write.
// Both block on the file system: workers only. Thread-safe.

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace kavex::commands {

struct CommandError {
  enum class Kind { Notifier, Io, FileLocked, WatcherNotInitialized };

  Kind kind = Kind::Io;
  std::string text;  // Notifier: the notifier's own text; Io: the system's text

  static CommandError notifier(std::string text) { return {Kind::Notifier, std::move(text)}; }
  static CommandError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static CommandError file_locked() { return {Kind::FileLocked, {}}; }
  static CommandError watcher_not_initialized() { return {Kind::WatcherNotInitialized, {}}; }
  // Io keeps its system text; FileLocked stays FileLocked; any other kind becomes Io with the
  // file error's whole display text.
  static CommandError from(const platform::FsError& error);

  // The text a command returns as its error: "File watcher error: {}", "IO error: {}",
  // "File is locked by another application", "Watcher not initialized".
  std::string display() const;
  core::Error to_error() const { return core::Error{display()}; }
  bool operator==(const CommandError&) const = default;
};

template <class T>
using CommandResult = core::Result<T, CommandError>;

// An existing file opened for reading and writing and locked exclusively without waiting (see
// platform::open_locked). Missing or not openable: Io; locked by any other handle, ours included:
// FileLocked. Closing the returned descriptor ends the lock.
CommandResult<platform::UniqueFd> open_locked(const std::string& path);

// Replaces the whole content of an existing file with the bytes of `content` under the edit lock
// and answers with their checksum. It never creates a file and never waits for a lock. The file
// keeps its inode; on any failure after the lock (Io) the old content is left as it was, unless
// the disk failed midway through the bytes themselves.
CommandResult<std::string> write_file_locked(const std::string& path, std::string_view content);

}  // namespace kavex::commands
