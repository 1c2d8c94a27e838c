/*
 * Maps file errors to command errors, and those to the text a command answers.
 */
#include "workspaces/command_error.hpp"

#include <fmt/format.h>

#include <utility>

namespace kavex::workspaces {

CommandError CommandError::from(const platform::FsError& error) {
  using FsKind = platform::FsError::Kind;
  switch (error.kind) {
    // Only the system's text goes in, because display() adds the prefix: "Permission denied" comes
    // out as "IO error: Permission denied".
    case FsKind::Io: return io(error.os_text);
    case FsKind::FileLocked: return file_locked();
    case FsKind::NotRegular:
    case FsKind::TooLarge:
    case FsKind::Escapes:
    case FsKind::Link: return io(error.display());
  }
  // Reaching this is undefined behaviour, so a new FsError kind needs its own case above.
  std::unreachable();
}

std::string CommandError::display() const {
  switch (kind) {  // no default: -Wswitch names a new Kind without a text
    case Kind::Notifier: return fmt::format("File watcher error: {}", text);
    case Kind::Io: return fmt::format("IO error: {}", text);
    // Borrows the file error's wording, so the two texts cannot drift apart; `text` is not used.
    case Kind::FileLocked: return platform::FsError{.kind = platform::FsError::Kind::FileLocked}.display();
    case Kind::WatcherNotInitialized: return "Watcher not initialized";
  }
  std::unreachable();
}

}  // namespace kavex::workspaces
