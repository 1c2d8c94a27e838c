#pragma once
// Keeping a workspace's notes in step with the Markdown files of its vault: the steps of the
// interface's sync action that take files in (linking, refresh, missing files). They block on the
// pool and the file system: workers only, never the GTK main thread. Paths are matched by their
// exact text, as the vault walk builds them from the folder as given.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "database/pool.hpp"
#include "database/records.hpp"

namespace kavex::nodes {

// Takes in the files of the workspace's live notes (of the notes without a workspace when none is
// given) that changed while nobody watched: a file whose checksum differs from the stored one
// replaces the note's text, and the note's wikilinks follow. A file that cannot be read, is under
// an edit lock or is not UTF-8 is passed over. Answers how many notes took in their file.
core::Result<std::int64_t> refresh_workspace(database::Pool& pool, const std::optional<std::string>& workspace_id);

// Binds each live note of the workspace that has no file (or whose file is gone) to the Markdown
// file below `vault_path` named like its title, ignoring case, and takes in that file's text. A
// note whose own text differs from the file's is left alone, so typed text is never replaced.
// Answers how many notes were bound.
core::Result<std::int64_t> link_nodes_to_files(database::Pool& pool, const std::string& workspace_id,
                                               const std::string& vault_path);

// Revives the workspace's deleted notes whose file is back at its path, then makes a note of every
// Markdown file below `vault_path` that no live note of the workspace holds. Answers the notes made.
core::Result<std::vector<database::Node>> sync_missing_files(database::Pool& pool, const std::string& workspace_id,
                                                             const std::string& vault_path);

}  // namespace kavex::nodes
