/*
 * Binds arguments to the fixed statement texts and pairs each query with the row decoder for its
 * record. The Pool overloads borrow a connection for one statement, while the list inserts hold a
 * single connection in a Transaction until the last row is in. The Connection overloads stay on
 * the caller's connection and so take part in whatever is open there. Placeholders are positional,
 * so the order of the arguments here must follow the order of the question marks in the SQL.
 */
#include "database/queries.hpp"

#include "core/time.hpp"

namespace kavex::database {

namespace {

// One transaction for the whole list: the first failing row, or a failing commit, leaves nothing
// of it (the transaction rolls back when it ends uncommitted).
template <class T, class Insert>
DbResult<void> insert_all(Pool& pool, std::span<const T> records, Insert insert) {
  // The transaction keeps its connection for the whole loop, and each insert must go through
  // tx->conn(). An insert through the pool would use a second connection, outside this
  // transaction, and would wait for the write lock that this one already holds.
  auto tx = Transaction::begin(pool);
  if (!tx) return std::unexpected(tx.error());
  for (const T& record : records) {
    auto done = insert(tx->conn(), record);
    if (!done) return std::unexpected(done.error());
  }
  return tx->commit();
}

// Seventeen values in the column order of kInsertNode. Neighbours of one type, such as canvas_x
// and canvas_y, could be swapped without a compile error.
DbResult<std::int64_t> insert_node_row(Connection& conn, const Node& n) {
  return conn.execute(sql::kInsertNode, n.id, n.title, n.file_path, n.markdown_content, n.node_type, n.canvas_x,
                      n.canvas_y, n.width, n.height, n.z_index, n.color_theme, n.is_collapsed, n.tags,
                      n.workspace_id, n.checksum, n.created_at, n.updated_at);
}

DbResult<std::int64_t> insert_edge_row(Connection& conn, const Edge& e) {
  return conn.execute(sql::kInsertEdge, e.id, e.source_node_id, e.target_node_id, e.label, e.link_type, e.weight,
                      e.color, e.storyline_id, e.created_at, e.directed);
}

}  // namespace

DbResult<std::vector<Node>> get_all_nodes(Pool& pool) { return pool.fetch_all(sql::kAllNodes, node_from_row); }

DbResult<std::optional<Node>> get_node_by_id(Pool& pool, std::string_view id) {
  return pool.fetch_optional(sql::kNodeById, node_from_row, id);
}

// Sees rows the caller has written on this connection but not yet committed; the Pool overload
// would read on another connection and miss them.
DbResult<std::optional<Node>> get_node_by_id(Connection& conn, std::string_view id) {
  return conn.fetch_optional(sql::kNodeById, node_from_row, id);
}

DbResult<std::optional<Node>> get_node_by_file_path(Pool& pool, std::string_view file_path) {
  return pool.fetch_optional(sql::kNodeByFilePath, node_from_row, file_path);
}

DbResult<std::optional<Node>> get_node_by_file_path(Connection& conn, std::string_view file_path) {
  return conn.fetch_optional(sql::kNodeByFilePath, node_from_row, file_path);
}

DbResult<void> insert_nodes(Pool& pool, std::span<const Node> nodes) {
  return insert_all(pool, nodes, insert_node_row);
}

// The span views the caller's node without copying it, which holds because the insert finishes
// before this returns.
DbResult<void> insert_node(Pool& pool, const Node& node) { return insert_nodes(pool, std::span(&node, 1)); }

DbResult<void> insert_node(Connection& conn, const Node& node) {
  auto done = insert_node_row(conn, node);
  if (!done) return std::unexpected(done.error());
  return {};
}

DbResult<std::int64_t> update_node_file_and_checksum(Pool& pool, std::string_view id, std::string_view file_path,
                                                     std::string_view checksum) {
  const std::int64_t now = core::unix_seconds_now();
  // The id is bound last because WHERE ends the statement, although it comes first among the
  // parameters.
  return pool.execute(sql::kUpdateNodeFileAndChecksum, file_path, checksum, now, id);
}

DbResult<std::int64_t> update_node_content_and_checksum(Pool& pool, std::string_view id,
                                                        std::string_view markdown_content,
                                                        std::string_view checksum) {
  const std::int64_t now = core::unix_seconds_now();
  return pool.execute(sql::kUpdateNodeContentAndChecksum, markdown_content, checksum, now, id);
}

DbResult<std::vector<Edge>> get_node_edges(Pool& pool, std::string_view node_id) {
  // The id fills two placeholders, one for each end. An edge from a note to itself still comes
  // back once, as the OR tests a single row.
  return pool.fetch_all(sql::kNodeEdges, edge_from_row, node_id, node_id);
}

DbResult<std::vector<Edge>> get_node_edges(Connection& conn, std::string_view node_id) {
  return conn.fetch_all(sql::kNodeEdges, edge_from_row, node_id, node_id);
}

DbResult<std::vector<Edge>> get_workspace_edges(Pool& pool, std::optional<std::string_view> workspace_id) {
  // Two statements are needed because in SQL `workspace_id = NULL` is never true, so an absent id
  // cannot simply be bound. An edge between two different workspaces appears in neither result.
  if (workspace_id) return pool.fetch_all(sql::kWorkspaceEdges, edge_from_row, *workspace_id, *workspace_id);
  return pool.fetch_all(sql::kNoWorkspaceEdges, edge_from_row);
}

DbResult<void> insert_edges(Pool& pool, std::span<const Edge> edges) {
  return insert_all(pool, edges, insert_edge_row);
}

DbResult<void> insert_edge(Pool& pool, const Edge& edge) { return insert_edges(pool, std::span(&edge, 1)); }

DbResult<void> insert_edge(Connection& conn, const Edge& edge) {
  auto done = insert_edge_row(conn, edge);
  if (!done) return std::unexpected(done.error());
  return {};
}

DbResult<std::int64_t> delete_edge_row(Pool& pool, std::string_view id) { return pool.execute(sql::kDeleteEdge, id); }

DbResult<std::int64_t> delete_edge_row(Connection& conn, std::string_view id) {
  return conn.execute(sql::kDeleteEdge, id);
}

DbResult<std::int64_t> dedupe_mutual_wikilinks(Pool& pool) {
  // With edge 'a' from X to Y and 'b' from Y to X, this sets directed = 0 on 'a'; the delete then
  // finds 'b' through that undirected partner and answers 1. Run the other way round, the delete
  // would find 'a' still directed and leave 'b' in place.
  auto undirected = pool.execute(sql::kUndirectMutualWikilinks);
  if (!undirected) return std::unexpected(undirected.error());
  return pool.execute(sql::kDeleteMutualWikilinks);
}

DbResult<std::vector<Workspace>> get_all_workspaces(Pool& pool) {
  return pool.fetch_all(sql::kAllWorkspaces, workspace_from_row);
}

DbResult<std::optional<Workspace>> get_workspace_by_id(Pool& pool, std::string_view id) {
  return pool.fetch_optional(sql::kWorkspaceById, workspace_from_row, id);
}

DbResult<std::optional<Theme>> get_theme_by_name(Pool& pool, std::string_view name) {
  // The name is the only filter; the theme's workspace_id plays no part.
  return pool.fetch_optional(sql::kThemeByName, theme_from_row, name);
}

}  // namespace kavex::database
