#pragma once
// Removing a user file that a command has taken in, without destroying what another program
// wrote to it meanwhile. Blocks on the file system: workers only. Thread-safe.

#include <string>
#include <string_view>

#include "platform/beneath.hpp"

namespace kavex::platform {

// Removes the entry at `place` outright (unlinkat; a link goes, never what it points to): the
// caller has judged it. False when nothing was there; Io when the removal failed.
FsResult<bool> remove_file_at(const Place& place);

// What `remove_if_unchanged` did with a file.
enum class RemovalOutcome { Removed, Gone, Changed, InUse };

// Removes the regular file at `place` only while it holds the bytes whose SHA-256 is `checksum`,
// so that an edit made meanwhile is never destroyed. The file is first moved to `aside`, a hidden
// name in the same folder (never replacing anything): an editor that opens the name afterwards
// makes a file of its own. There it must be a regular file with those bytes that no other open
// file holds for writing (the kernel refuses a read lease while one does; where leases cannot be
// had, nothing is told), and only then is it unlinked. Otherwise it goes back to its name, or,
// when an editor has taken the name meanwhile, into the folder `trash_name` beside it as "{name}"
// or "{name}.{n}"; the answer is Changed, or InUse for a writer or a lock holder. An entry already
// at `aside` (a run cut off after the move) is judged the same way. Gone: nothing at either name.
// Anything but a regular file at the name is Changed and stays. Io: a step failed.
FsResult<RemovalOutcome> remove_if_unchanged(const Place& place, const std::string& aside, std::string_view checksum,
                                             std::string_view trash_name);

}  // namespace kavex::platform
