#pragma once
// The save journal's file steps: a folder of entries in the data folder (never in a vault), one
// file per save in flight, each on disk and synced before the save touches the note's file, so a
// kill at any moment leaves either no entry (the file was not touched) or a whole entry that the
// next start can finish. Also the copy that keeps a file's current text in its trash folder.
// Every call blocks on the file system: workers only. Thread-safe.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/beneath.hpp"
#include "platform/files.hpp"

namespace kavex::platform {

// The journal folder that belongs to the database file at `database_path`: beside it.
std::string journal_dir_for(const std::string& database_path);

// An entry belongs to the process holding its lock: a write lock (F_OFD_SETLK) on the entry's
// file, taken before the entry is visible and kept as long as this descriptor stays open. Another
// process on the same data folder, starting while the save runs, leaves the entry alone; a kill
// ends the lock with the process, and the next start finishes the entry.
struct JournalEntry {
  std::string name;   // the entry's file name in the journal folder
  std::string bytes;  // what `write_journal_entry` was given
  UniqueFd hold;      // the entry's file, its lock held
};

// Writes `bytes` as a new entry in `dir` (created with mode 0700 when missing) and answers it,
// held. The entry is written under a temporary name, synced, renamed into place and the folder
// synced: when this returns the entry survives a power cut, and a kill before leaves only a
// temporary file that `journal_entries` removes. (`bytes` of the answer stays empty.)
FsResult<JournalEntry> write_journal_entry(const std::string& dir, std::string_view bytes);

// Removes an entry and syncs the folder. An entry already gone is no error.
FsResult<void> remove_journal_entry(const std::string& dir, const std::string& name);

// Every whole entry in `dir` that no other process holds, oldest name first, each now held by the
// caller; temporary files a kill left are removed (not those of a save still running elsewhere).
// A missing folder has no entries.
FsResult<std::vector<JournalEntry>> journal_entries(const std::string& dir);

// The device and inode of what is at `path`, links not followed (a link is its own entry).
FsResult<FileIdentity> file_identity(const std::string& path);

// Writes `bytes` as a new file in the trash folder beside `path` (`trash_name`, created when
// missing, never through a link), under the file's own name or, when that is taken, the first free
// "{name}.{n}". Answers the path written. Nothing already in the trash is replaced.
FsResult<std::string> keep_copy_in_trash(const std::string& path, std::string_view bytes, std::string_view trash_name);

// Writes `bytes` as a new file in the trash folder `trash_name` of the folder of `place` (created
// when missing, never through a link), under the first free "{name}.{n}", n from 1: "{name}" stays
// for the note's own file, should it be deleted. Answers the name written in the trash folder.
FsResult<std::string> keep_aside_in_trash_at(const Place& place, std::string_view bytes, std::string_view trash_name);

}  // namespace kavex::platform
