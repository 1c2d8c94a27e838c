#pragma once
// The file-change notifier: one inotify instance, non-blocking and close-on-exec, and an eventfd
// that wakes its reader for shutdown. One thread at a time waits in `read_events`, while others
// may add and remove watches and call `wake`.

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

namespace kavex::platform {

// What one notification says happened.
enum class Change : std::uint32_t {
  Created = 1u << 0,
  ClosedAfterWrite = 1u << 1,
  MovedFrom = 1u << 2,
  MovedTo = 1u << 3,
  Deleted = 1u << 4,
  WatchedDeleted = 1u << 5,  // the watched folder or file itself
  WatchedMoved = 1u << 6,
  WatchRemoved = 1u << 7,    // the kernel dropped the watch
  Overflow = 1u << 8,        // the kernel's queue overflowed: notifications were lost
};

struct NotifierEvent {
  int watch = -1;
  std::uint32_t changes = 0;  // Change bits
  bool folder = false;        // the entry named is a folder
  std::string name;           // the entry inside the watched folder; empty for the watch itself

  bool has(Change c) const { return (changes & std::uint32_t(c)) != 0; }
};

// A watch that could not be placed: the text names the path and the cause.
struct WatchFailure {
  std::string text;
  bool limit_reached = false;  // the watch limit or the kernel's memory: not this path's fault
};

class Notifier {
 public:
  // A new instance. The error's text describes the failure (the instance limit, for instance).
  static core::Result<Notifier> create();

  // Watches `path` for creates, close-after-write, moves in and out, deletes and the watched
  // entry's own delete and move, never plain modifications. `follow_link`: false below the root.
  // Watching an already watched inode answers its watch again. The error names the path and the
  // cause, the watch limit in words of its own.
  core::Result<int, WatchFailure> add_watch(const std::string& path, bool follow_link);

  // Ends one watch. A watch the kernel dropped already (its folder was deleted) counts as ended.
  core::Result<void> remove_watch(int watch);

  // Waits until notifications arrive or `wake` is called, and appends every notification that can
  // be read without waiting. False once woken (the reader's signal to end); an error text when
  // the instance cannot be read.
  core::Result<bool> read_events(std::vector<NotifierEvent>& out);

  // Makes the current and every later `read_events` answer false at once.
  void wake();

 private:
  UniqueFd inotify_;
  UniqueFd wake_;
  std::vector<char> buffer_;  // the reader's alone
};

}  // namespace kavex::platform
