/*
 * Turns file-system failures into the errors commands return, and builds the locked write on the
 * locked open, so both report failures through the same conversion.
 */
#include "commands/command_error.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/checksum.hpp"

namespace kavex::commands {

CommandError CommandError::from(const platform::FsError& error) {
  using FsKind = platform::FsError::Kind;
  switch (error.kind) {
    case FsKind::Io: return io(error.os_text);
    case FsKind::FileLocked: return file_locked();
    // display() later puts "IO error: " in front of this text.
    case FsKind::NotRegular:
    case FsKind::TooLarge: return io(error.display());
  }
  // Reaching this is undefined behaviour, so a new FsError kind needs its own case above.
  std::unreachable();
}

std::string CommandError::display() const {
  switch (kind) {  // no default: -Wswitch names a new Kind without a text
    case Kind::Notifier: return fmt::format("File watcher error: {}", text);
    case Kind::Io: return fmt::format("IO error: {}", text);
    case Kind::FileLocked: return "File is locked by another application";
    case Kind::WatcherNotInitialized: return "Watcher not initialized";
  }
  std::unreachable();
}

CommandResult<platform::UniqueFd> open_locked(const std::string& path) {
  auto fd = platform::open_locked(path);
  if (!fd) return std::unexpected(CommandError::from(fd.error()));
  return std::move(*fd);
}

CommandResult<std::string> write_file_locked(const std::string& path, std::string_view content) {
  auto fd = open_locked(path);
  if (!fd) return std::unexpected(fd.error());
  auto written = platform::replace_content(*fd, content);
  // Runs before the result is checked, so a failed write gives up the lock here too.
  platform::unlock(*fd);
  if (!written) return std::unexpected(CommandError::from(written.error()));
  // Computed from the argument; the file is not read back.
  return core::content_checksum(content);
}

}  // namespace kavex::commands
