// Edge creation, restoration and the one-column edge updates; the whole-table maintenance.

#include <fmt/format.h>

#include <cstdio>

#include "core/log_line.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "database/database.hpp"
#include "database/queries.hpp"
#include "links/links.hpp"

namespace kavex::links {

namespace {

// Writes single edges to the database and runs the clean-up passes over the edge table. The
// one-column updates go through run, which turns a database error into a core error, and run_void,
// which drops the row count. Whole-table passes print their count to stdout on success and return
// it. Merging the opposite wikilinks of one note works in memory on that note's edges and writes
// back the differences, either in a transaction of its own or on the caller's connection.
constexpr std::string_view kUpdateDirected = "UPDATE edges SET directed = ? WHERE id = ?";
// Both columns are written together, so a caller who changes only the storyline must still pass
// the color that is to stay.
constexpr std::string_view kUpdateStoryline = "UPDATE edges SET storyline_id = ?, color = ? WHERE id = ?";
constexpr std::string_view kUpdateLinkType = "UPDATE edges SET link_type = ? WHERE id = ?";
constexpr std::string_view kUpdateLabel = "UPDATE edges SET label = ? WHERE id = ?";
constexpr std::string_view kUpdateColor = "UPDATE edges SET color = ? WHERE id = ?";
// A node with deleted_at set counts as missing, so its edges go too and are not there if the node
// is later brought back.
constexpr std::string_view kDeleteOrphans = R"sql(
        DELETE FROM edges
        WHERE source_node_id NOT IN (SELECT id FROM nodes WHERE deleted_at IS NULL)
           OR target_node_id NOT IN (SELECT id FROM nodes WHERE deleted_at IS NULL)
        )sql";

template <class... Args>
core::Result<std::int64_t> run(database::Pool& pool, std::string_view sql, const Args&... args) {
  auto done = pool.execute(sql, args...);
  if (!done) return std::unexpected(done.error().to_error());
  return *done;
}

// A count of zero is dropped like any other, so callers do not learn whether the id matched a row.
core::Result<void> run_void(core::Result<std::int64_t> done) {
  if (!done) return std::unexpected(done.error());
  return {};
}

core::Result<void> insert_one(database::Pool& pool, const Edge& edge) {
  auto done = database::insert_edge(pool, edge);
  if (!done) return std::unexpected(done.error().to_error());
  return {};
}

}  // namespace

// Fills in a new id, the current time, weight 1.0 and, where the input is silent, type "related"
// and directed. The returned edge is the one handed to the insert, not a row read back.
core::Result<Edge> create_edge(database::Pool& pool, const database::CreateEdgeInput& input) {
  Edge edge{
      .id = core::new_uuid_v4(),
      .source_node_id = input.source_node_id,
      .target_node_id = input.target_node_id,
      .label = input.label,
      .link_type = input.link_type.value_or("related"),
      .weight = 1.0,
      .color = input.color,
      .storyline_id = input.storyline_id,
      .created_at = core::unix_seconds_now(),
      .directed = input.directed.value_or(true),
  };
  auto done = insert_one(pool, edge);
  if (!done) return std::unexpected(done.error());
  return edge;
}

// Unlike create_edge this passes the edge on as given, so it carries its old id and creation time.
core::Result<void> restore_edge(database::Pool& pool, const Edge& edge) { return insert_one(pool, edge); }

core::Result<void> update_edge_directed(database::Pool& pool, const std::string& id, bool directed) {
  return run_void(run(pool, kUpdateDirected, directed, id));
}

core::Result<void> update_edge_storyline(database::Pool& pool, const std::string& id,
                                         const std::optional<std::string>& storyline_id,
                                         const std::optional<std::string>& color) {
  return run_void(run(pool, kUpdateStoryline, storyline_id, color, id));
}

core::Result<void> update_edge_link_type(database::Pool& pool, const std::string& id, const std::string& link_type) {
  auto done = run(pool, kUpdateLinkType, link_type, id);
  // A uniqueness failure is known only by the word in the database's message, so that text must
  // reach this point unchanged. Other errors pass through as they are.
  if (!done && done.error().text.find("UNIQUE") != std::string::npos) {
    return core::fail("An edge of that type already connects these nodes");
  }
  return run_void(std::move(done));
}

core::Result<void> update_edge_label(database::Pool& pool, const std::string& id,
                                     const std::optional<std::string>& label) {
  return run_void(run(pool, kUpdateLabel, label, id));
}

core::Result<void> update_edge_color(database::Pool& pool, const std::string& id,
                                     const std::optional<std::string>& color) {
  return run_void(run(pool, kUpdateColor, color, id));
}

core::Result<std::int64_t> cleanup_orphan_edges(database::Pool& pool) {
  auto removed = run(pool, kDeleteOrphans);
  if (removed) core::print_line(stdout, "Removed {} orphan edges", *removed);
  return removed;
}

core::Result<std::int64_t> merge_bidirectional_edges(database::Pool& pool) {
  auto merged = database::dedupe_mutual_wikilinks(pool);
  if (!merged) return std::unexpected(merged.error().to_error());
  core::print_line(stdout, "Merged {} bidirectional edges", *merged);
  return *merged;
}

// Wraps the overload below in one transaction. The result is returned only after the commit
// succeeds, so callers never hear of merges that were not kept.
core::Result<MergedPairs> merge_bidirectional_edges_of(database::Pool& pool, const std::string& note_id) {
  auto tx = database::Transaction::begin(pool);
  if (!tx) return std::unexpected(tx.error().to_error());
  auto merged = merge_bidirectional_edges_of(tx->conn(), note_id);
  if (!merged) return merged;
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error().to_error());
  return merged;
}

// Starts no transaction: an error part way leaves the earlier statements on the connection, so the
// caller needs one open to undo them.
core::Result<MergedPairs> merge_bidirectional_edges_of(database::Connection& conn, const std::string& note_id) {
  auto edges = database::get_node_edges(conn, note_id);
  if (!edges) return std::unexpected(edges.error().to_error());
  // Every opposite pair of wikilink edges with the note at one end has it at both: the note's
  // edges hold all of them, and the two steps of the whole-table merge run over just these.
  std::vector<Edge*> links;
  for (auto& e : *edges) {
    if (e.link_type == "wikilink") links.push_back(&e);
  }
  const auto opposite = [](const Edge& a, const Edge& b) {
    return a.source_node_id == b.target_node_id && a.target_node_id == b.source_node_id;
  };
  std::set<std::string> undirect;
  for (const Edge* e1 : links) {
    for (const Edge* e2 : links) {
      // Comparing ids takes each pair once, keeps the smaller id, and stops a self-link from
      // pairing with itself.
      if (e1->id < e2->id && opposite(*e1, *e2)) undirect.insert(e1->id);
    }
  }
  for (Edge* e : links) {
    if (!undirect.contains(e->id)) continue;
    auto done = conn.execute("UPDATE edges SET directed = 0 WHERE id = ?", e->id);
    if (!done) return std::unexpected(done.error().to_error());
    // The copy in memory must follow the row, as the next pass deletes only where the kept edge is
    // undirected, and the result returns these copies.
    e->directed = false;
  }
  std::set<std::string> deleted;
  for (const Edge* e1 : links) {
    for (const Edge* e2 : links) {
      if (e1->id < e2->id && !e1->directed && opposite(*e1, *e2)) deleted.insert(e2->id);
    }
  }
  MergedPairs out;
  for (const auto& id : deleted) {
    auto done = database::delete_edge_row(conn, id);
    if (!done) return std::unexpected(done.error().to_error());
    out.deleted.push_back(id);
  }
  for (const Edge* e : links) {
    // An edge can be in both sets. With A to B as 1, B to A as 2 and A to B as 3, edges 1 and 2
    // are made undirected, then 2 and 3 are deleted, so only 1 is reported here.
    if (undirect.contains(e->id) && !deleted.contains(e->id)) out.undirected.push_back(*e);
  }
  return out;
}

core::Result<std::int64_t> deduplicate_edges(database::Pool& pool) {
  auto removed = run(pool, database::sql::kDeleteDuplicates);
  if (removed) core::print_line(stdout, "Removed {} duplicate edges", *removed);
  return removed;
}

}  // namespace kavex::links
