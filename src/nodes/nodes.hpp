#pragma once
// The note command bodies. They block on the pool: workers only, never the GTK main thread. They
// do not know the router; commands/ binds names to them.

#include <cstdint>
#include <optional>
#include <string>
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

}  // namespace kavex::nodes
