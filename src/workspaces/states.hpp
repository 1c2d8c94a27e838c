#pragma once
// The managed states of the vault watcher and of the edit locks. The shell registers one of each
// at start-up and supplies it to the commands that declare it; nothing else touches them.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/unique_fd.hpp"

namespace kavex::workspaces {

class VaultWatcher;  // the running watcher, owned by the watcher's commands

struct WatcherState {
  std::mutex mu;
  std::shared_ptr<VaultWatcher> watcher;  // Guarded by mu; none until `watch_vault`.
};

struct LocksState {
  std::mutex mu;
  // Node id to its open, exclusively locked file, held until released.  Guarded by mu.
  std::map<std::string, platform::UniqueFd> locked;
};

}  // namespace kavex::workspaces
