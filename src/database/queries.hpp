#pragma once
// The query helpers that several command subsystems share. Each runs fixed SQL straight on the
// pool it is given (the list inserts in one transaction of their own) and never joins a caller's
// transaction. The few that also take a `Connection&` run there instead, inside whatever the
// caller has opened on it: for batched work such as the vault import, not for command code. They block: workers only, never the GTK main thread. Every failure is the SQL
// layer's, passed on unchanged as DbError::Kind::Sql; nothing is retried or logged.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "database/pool.hpp"
#include "database/records.hpp"

namespace kavex::database {

// The statement texts, fixed so that each connection prepares them once and then finds them in
// its statement cache (keyed by the text).
namespace sql {

inline constexpr std::string_view kAllNodes =
    "SELECT * FROM nodes WHERE deleted_at IS NULL ORDER BY z_index, created_at";
inline constexpr std::string_view kNodeById = "SELECT * FROM nodes WHERE id = ? AND deleted_at IS NULL";
inline constexpr std::string_view kNodeByFilePath = "SELECT * FROM nodes WHERE file_path = ?";
inline constexpr std::string_view kInsertNode = R"sql(
    INSERT INTO nodes (id, title, file_path, markdown_content, node_type,
    canvas_x, canvas_y, width, height, z_index,
    color_theme, is_collapsed, tags, workspace_id, checksum,
    created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
)sql";
inline constexpr std::string_view kUpdateNodeFileAndChecksum =
    "UPDATE nodes SET file_path = ?, checksum = ?, updated_at = ? WHERE id = ?";
inline constexpr std::string_view kUpdateNodeContentAndChecksum =
    "UPDATE nodes SET markdown_content = ?, checksum = ?, updated_at = ? WHERE id = ?";
inline constexpr std::string_view kNodeEdges = "SELECT * FROM edges WHERE source_node_id = ? OR target_node_id = ?";
inline constexpr std::string_view kWorkspaceEdges = R"sql(
    SELECT DISTINCT e.* FROM edges e
    INNER JOIN nodes n1 ON e.source_node_id = n1.id
    INNER JOIN nodes n2 ON e.target_node_id = n2.id
    WHERE n1.workspace_id = ? AND n2.workspace_id = ?
    AND n1.deleted_at IS NULL AND n2.deleted_at IS NULL
)sql";
inline constexpr std::string_view kNoWorkspaceEdges = R"sql(
    SELECT DISTINCT e.* FROM edges e
    INNER JOIN nodes n1 ON e.source_node_id = n1.id
    INNER JOIN nodes n2 ON e.target_node_id = n2.id
    WHERE n1.workspace_id IS NULL AND n2.workspace_id IS NULL
    AND n1.deleted_at IS NULL AND n2.deleted_at IS NULL
)sql";
inline constexpr std::string_view kInsertEdge = R"sql(
    INSERT INTO edges (id, source_node_id, target_node_id, label, link_type, weight, color, storyline_id, created_at, directed)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
)sql";
inline constexpr std::string_view kDeleteEdge = "DELETE FROM edges WHERE id = ?";
// Of each mutual wikilink pair, the lower id first becomes undirected ...
inline constexpr std::string_view kUndirectMutualWikilinks = R"sql(
    UPDATE edges
    SET directed = 0
    WHERE link_type = 'wikilink'
    AND id IN (
    SELECT e1.id
    FROM edges e1
    INNER JOIN edges e2
    ON e1.source_node_id = e2.target_node_id
    AND e1.target_node_id = e2.source_node_id
    AND e1.link_type = 'wikilink'
    AND e2.link_type = 'wikilink'
    WHERE e1.id < e2.id
    )
)sql";
// ... and only then the higher id goes, so no pair loses an edge before its survivor is undirected.
inline constexpr std::string_view kDeleteMutualWikilinks = R"sql(
    DELETE FROM edges
    WHERE link_type = 'wikilink'
    AND id IN (
    SELECT e2.id
    FROM edges e1
    INNER JOIN edges e2
    ON e1.source_node_id = e2.target_node_id
    AND e1.target_node_id = e2.source_node_id
    AND e1.link_type = 'wikilink'
    AND e2.link_type = 'wikilink'
    WHERE e1.id < e2.id
    AND e1.directed = 0
    )
)sql";
// Of the edges sharing source, target and link type, every one but the first by created_at, then id.
// The command `deduplicate_edges` and the vault import run this same text.
inline constexpr std::string_view kDeleteDuplicates = R"sql(
        DELETE FROM edges
        WHERE id NOT IN (
            SELECT id FROM (
                SELECT id, ROW_NUMBER() OVER (
                    PARTITION BY source_node_id, target_node_id, link_type
                    ORDER BY created_at, id
                ) AS row_num
                FROM edges
            )
            WHERE row_num = 1
        )
        )sql";
inline constexpr std::string_view kDeleteNodeRow = "DELETE FROM nodes WHERE id = ?";
inline constexpr std::string_view kAllWorkspaces = "SELECT * FROM workspaces ORDER BY created_at";
inline constexpr std::string_view kWorkspaceById = "SELECT * FROM workspaces WHERE id = ?";
inline constexpr std::string_view kThemeByName = "SELECT * FROM themes WHERE name = ?";

}  // namespace sql

// Live notes of every workspace and of none, by z_index, then created_at.
DbResult<std::vector<Node>> get_all_nodes(Pool& pool);
// The live note with that id; a soft-deleted note counts as absent.
DbResult<std::optional<Node>> get_node_by_id(Pool& pool, std::string_view id);
DbResult<std::optional<Node>> get_node_by_id(Connection& conn, std::string_view id);
// The note stored under that file path, live or soft-deleted (its deleted_at tells which).
DbResult<std::optional<Node>> get_node_by_file_path(Pool& pool, std::string_view file_path);
DbResult<std::optional<Node>> get_node_by_file_path(Connection& conn, std::string_view file_path);

// Stores the whole list in one transaction, or nothing of it. The records' deleted_at is never
// written: an inserted note is live. An empty list commits an empty transaction.
DbResult<void> insert_nodes(Pool& pool, std::span<const Node> nodes);
DbResult<void> insert_node(Pool& pool, const Node& node);
// One INSERT on `conn`, no transaction of its own: a failure ends only this statement.
DbResult<void> insert_node(Connection& conn, const Node& node);

// Both write the row with that id, live or soft-deleted, and set updated_at to now. They answer
// the number of rows changed: 0 for an unknown id.
DbResult<std::int64_t> update_node_file_and_checksum(Pool& pool, std::string_view id, std::string_view file_path,
                                                     std::string_view checksum);
DbResult<std::int64_t> update_node_content_and_checksum(Pool& pool, std::string_view id,
                                                        std::string_view markdown_content,
                                                        std::string_view checksum);

// Every edge with the note at either end, of any type and direction; order not fixed.
DbResult<std::vector<Edge>> get_node_edges(Pool& pool, std::string_view node_id);
DbResult<std::vector<Edge>> get_node_edges(Connection& conn, std::string_view node_id);
// Edges whose two ends are live notes of that workspace; without an id, live notes of no
// workspace (never those of all workspaces). Order not fixed.
DbResult<std::vector<Edge>> get_workspace_edges(Pool& pool, std::optional<std::string_view> workspace_id);

// Stores the whole list in one transaction, or nothing of it; every value comes from the
// records. A repeated (source, target, link type) or an unknown node id fails the list.
DbResult<void> insert_edges(Pool& pool, std::span<const Edge> edges);
DbResult<void> insert_edge(Pool& pool, const Edge& edge);
DbResult<void> insert_edge(Connection& conn, const Edge& edge);
// The number of rows deleted: 0 or 1.
DbResult<std::int64_t> delete_edge_row(Pool& pool, std::string_view id);
DbResult<std::int64_t> delete_edge_row(Connection& conn, std::string_view id);

// Turns each pair of opposite 'wikilink' edges into one undirected edge, the one with the lower
// id; answers how many edges were deleted. Two statements, each committing by itself: if the
// second fails, the next call completes the deletion.
DbResult<std::int64_t> dedupe_mutual_wikilinks(Pool& pool);

// Every workspace, oldest first.
DbResult<std::vector<Workspace>> get_all_workspaces(Pool& pool);
DbResult<std::optional<Workspace>> get_workspace_by_id(Pool& pool, std::string_view id);
// Built-in and user themes alike.
DbResult<std::optional<Theme>> get_theme_by_name(Pool& pool, std::string_view name);

}  // namespace kavex::database
