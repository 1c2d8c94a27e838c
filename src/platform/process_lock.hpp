#pragma once
// A lock that separate processes of the program take in turn, such as two starts on one data
// folder. Blocks the calling thread while it waits: never the GTK main thread's event handling.

#include <chrono>
#include <string>

#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace kavex::platform {

// Takes an exclusive lock on the file `path`, created (mode 0600) when missing and never removed:
// a removed lock file would let a later process lock a new file while another holds the old one.
// Waits up to `timeout` for the holder to let go. The lock is held as long as the descriptor is
// open, and a holder that dies releases it. Errors: Io with the system's text when the file cannot
// be opened (a link there is refused); NotRegular when it is no regular file; FileLocked when
// another process still holds it after `timeout`.
FsResult<UniqueFd> lock_file_waiting(const std::string& path, std::chrono::milliseconds timeout);

}  // namespace kavex::platform
