#pragma once
// The edge and storyline command bodies. They block on the pool: workers only, never the GTK main
// thread. They do not know the router; commands/ binds names to them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "database/inputs.hpp"
#include "database/records.hpp"

namespace kavex::links {

using database::Edge;
using database::Node;
using database::Storyline;
using database::StorylineNode;

// Edges whose two ends are live notes of the workspace (of no workspace when none is given).
core::Result<std::vector<Edge>> get_edges(const std::optional<std::string>& workspace_id);
core::Result<Edge> create_edge(const database::CreateEdgeInput& input);
core::Result<void> restore_edge(const Edge& edge);
core::Result<void> delete_edge(const std::string& id);
core::Result<void> update_edge_link_type(const std::string& id, const std::string& link_type);
core::Result<void> update_edge_directed(const std::string& id, bool directed);
core::Result<void> update_edge_storyline(const std::string& id, const std::optional<std::string>& storyline_id,
                                         const std::optional<std::string>& color);
core::Result<void> update_edge_label(const std::string& id, const std::optional<std::string>& label);
core::Result<void> update_edge_color(const std::string& id, const std::optional<std::string>& color);
// Every edge, for diagnosis.
core::Result<std::vector<Edge>> debug_get_all_edges();
core::Result<std::int64_t> cleanup_orphan_edges();
// Of every two opposite wikilink edges one stays, undirected. Answers how many were deleted.
core::Result<std::int64_t> merge_bidirectional_edges();
core::Result<std::int64_t> deduplicate_edges();
core::Result<std::int64_t> sync_node_wikilinks(const std::string& node_id);
core::Result<std::int64_t> sync_all_wikilinks(const std::optional<std::string>& workspace_id);
core::Result<std::vector<Storyline>> get_storylines(const std::optional<std::string>& workspace_id);
core::Result<std::optional<Storyline>> get_storyline(const std::string& id);
core::Result<Storyline> create_storyline(const database::CreateStorylineInput& input);
core::Result<void> update_storyline(const std::string& id, const std::string& title,
                                    const std::optional<std::string>& description,
                                    const std::optional<std::string>& color);
core::Result<void> delete_storyline(const std::string& id);
core::Result<void> reorder_storylines(const std::vector<std::string>& ids);
core::Result<std::vector<Node>> get_storyline_nodes(const std::string& storyline_id);
core::Result<StorylineNode> add_node_to_storyline(const std::string& storyline_id, const std::string& node_id,
                                                  std::optional<std::int32_t> position);
core::Result<void> remove_node_from_storyline(const std::string& storyline_id, const std::string& node_id);
core::Result<void> reorder_storyline_nodes(const std::string& storyline_id, const std::vector<std::string>& node_ids);

}  // namespace kavex::links
