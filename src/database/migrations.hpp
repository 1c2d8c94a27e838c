#pragma once
// The migration sequence: eighteen steps run at every start, in a fixed order; the built-in themes
// are seeded right after them by themes/. The file keeps no schema version; each step finds out
// for itself whether its work is done.

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "database/pool.hpp"

namespace kavex::database {

// Runs every step in order; the first failure ends the sequence. Prints the two conversion
// summaries on standard output when they converted anything.
DbResult<void> run_migrations(Pool& pool);

// Runs `sql` as one batch; a failure whose text contains "duplicate column name" counts as done.
// The statements after a failed ALTER in the same text do not run.
DbResult<void> execute_migration_ignoring_duplicate_column(Pool& pool, std::string_view sql);

// True when some unique index of `edges` has exactly (source_node_id, target_node_id, link_type)
// and the table's stored definition contains "REFERENCES storylines".
DbResult<bool> edges_table_is_current(Pool& pool);
// Rebuilds `edges` in one transaction; on failure nothing has changed.
DbResult<void> rebuild_edges_table(Pool& pool);

// Each frame's title becomes a tag of its nodes, then every frame goes, in one transaction.
// Answers (frames removed, nodes that gained a tag).
DbResult<std::pair<std::int64_t, std::int64_t>> remove_frames(Pool& pool);
// Notes whose front matter names a fetched paper become citation nodes. Answers how many.
DbResult<std::int64_t> convert_fetched_papers(Pool& pool);

}  // namespace kavex::database
