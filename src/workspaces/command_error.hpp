#pragma once
// CommandError: the error of the locked write, the edit locks and the vault watcher, with the texts
// the commands answer. The locked open and write themselves are platform::open_locked and
// platform::write_file_locked.

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/files.hpp"

namespace kavex::workspaces {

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

}  // namespace kavex::workspaces
