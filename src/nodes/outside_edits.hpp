#pragma once
// A note's file edited in another program since this one last wrote or read it: before a save
// replaces its bytes, they are kept in the trash folder beside it, so no outside edit is lost.
// Blocks on the file system: workers only.

#include <optional>
#include <string>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "database/records.hpp"
#include "platform/beneath.hpp"

namespace kavex::nodes {

// `current` is what the note's file at `place` holds now (none when it could not be read) and
// `current_checksum` its SHA-256. When the row's checksum is set and differs, the bytes are kept
// under the first free "{name}.{n}" in the trash folder beside the file, the line
// "[FileSync] Kept the outside version of {path} as {kept path}" goes to standard error and the
// event "vault-file-kept" ({"path", "kept_path"}) to the interface, whose user would otherwise
// never learn where that text went. Fails (an I/O text) only when they had to be kept and could
// not: the save must not go ahead then.
core::Result<void> keep_outside_version(const database::Node& note, const platform::Place& place,
                                        const std::optional<std::string>& current,
                                        const std::string& current_checksum, core::AppHandle& app);

// `bytes`, found in the note's file at `place` in place of what a save had read there (another
// program rewrote it meanwhile), kept as `keep_outside_version` keeps them, with the same line and
// event. An empty file (such a program's truncation, caught before its write) holds nothing to keep.
core::Result<void> keep_rewritten_version(const database::Node& note, const platform::Place& place,
                                          const std::string& bytes, core::AppHandle& app);

}  // namespace kavex::nodes
