#pragma once
// The note command bodies. They block on the pool: workers only, never the GTK main thread. They
// do not know the router; commands/ binds names to them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "database/inputs.hpp"
#include "database/records.hpp"
#include "workspaces/states.hpp"

namespace kavex::nodes {

using database::Node;

// The live notes of every workspace, by z_index, then created_at.
core::Result<std::vector<Node>> get_nodes();
// The live note with that id, or nothing.
core::Result<std::optional<Node>> get_node(const std::string& id);
core::Result<Node> create_node(const database::CreateNodeInput& input);
core::Result<database::TitleUpdateResult> update_node_title(const std::string& id, const std::string& title,
                                                             workspaces::WatcherState& watcher);
// The checksum of the note file written, or nothing when no file was written.
core::Result<std::optional<std::string>> update_node_content(const std::string& id, const std::string& content);
core::Result<void> update_node_content_from_file(const std::string& id, const std::string& content,
                                                 const std::string& checksum);
core::Result<void> update_node_position(const std::string& id, double x, double y);
core::Result<void> update_node_size(const std::string& id, double width, double height);
core::Result<void> update_node_color(const std::string& id, const std::optional<std::string>& color);
core::Result<void> update_node_workspace(const std::string& id, const std::optional<std::string>& workspace_id);
core::Result<void> update_node_tags(const std::string& id, const std::vector<std::string>& tags);
core::Result<void> update_node_file_path(const std::string& id, const std::optional<std::string>& file_path);
core::Result<void> delete_node(const std::string& id);
// The ids marked deleted.
core::Result<std::vector<std::string>> delete_nodes(const std::vector<std::string>& ids);
core::Result<void> restore_node(const Node& node);
core::Result<std::vector<Node>> get_deleted_nodes(const std::string& workspace_id);
core::Result<std::int64_t> restore_nodes_with_files(const std::string& workspace_id);
core::Result<std::string> create_file_for_node(const std::string& node_id);
core::Result<Node> create_node_from_file(const std::string& file_path, const std::optional<std::string>& workspace_id);
core::Result<std::int64_t> export_nodes_to_files(const std::string& workspace_id);

// The pieces beneath the commands, for the commands and their tests.

// The folder beside a deleted note's file that holds it until restore.
inline constexpr std::string_view kTrashDirName = ".kavex-trash";

// Moves a note file into the trash folder beside it, replacing a trashed file of the same name.
// Nothing at `path`: success. Errors: "Failed to create trash dir: {}" (also when the trash name is
// held by anything but a real directory), "Failed to move file to trash: {}".
core::Result<void> move_file_to_trash(const std::string& path);
// Moves a trashed file back unless something is already at `path`; never replaces a file.
// Error: "Failed to restore file from trash: {}".
core::Result<void> restore_file_from_trash(const std::string& path);
// Whether a file may be restored into `folder`: absolute, no "..", and its nearest existing
// ancestor inside one of the canonical `vault_roots`.
core::Result<void> validate_restore_target(const std::string& folder, const std::vector<std::string>& vault_roots);

struct TrashOutcome {
  std::vector<std::string> ids;       // notes that may be marked deleted
  std::vector<std::string> failures;  // "{title}: {message}" per note whose file failed to move
};
// Moves the file of each note, in order, when the file is ours to move (inside one of
// `vault_roots` or dropped onto the window); a note whose file is elsewhere is kept, unmoved.
TrashOutcome trash_files_of_nodes(const std::vector<Node>& notes, const std::vector<std::string>& vault_roots);

// Called once for each note a restore brought back, after its row is live again. The place where
// wikilinks waiting for the note's title get resolved; it reports nothing to the caller.
void after_node_restored(const std::string& node_id);

// The shortest decimal that reads back as `value`, without exponent: "200" for 200.0.
std::string shortest_decimal(double value);
// The stored form of a tag list: a compact JSON array of string literals, non-ASCII kept as is.
std::string encode_tags(const std::vector<std::string>& tags);

}  // namespace kavex::nodes
