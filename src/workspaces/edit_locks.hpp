#pragma once
// The edit lock's own descriptor, for the one writer it must let through: the save of the note it
// is held for. Blocks on the file system (fstat): workers only. Thread-safe.

#include <optional>
#include <string>

#include "platform/beneath.hpp"
#include "workspaces/states.hpp"

namespace kavex::workspaces {

// A duplicate of the descriptor of the edit lock held for `node_id`, when that descriptor is open
// on the very file at `place` (same device and inode, the entry's last component not followed);
// nothing when no lock is held for the note or it is held on another file. The duplicate shares
// the lock: reads and writes through it are not refused by it, and closing it keeps the lock.
// Never unlock it: that would end the edit lock itself.
std::optional<platform::UniqueFd> held_edit_lock(LocksState& locks, const std::string& node_id,
                                                 const platform::Place& place);

}  // namespace kavex::workspaces
