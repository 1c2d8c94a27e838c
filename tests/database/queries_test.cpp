// The shared query helpers on a real kavex.db: what each one sees, the order of its rows, and the
// all-or-nothing list inserts.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/time.hpp"
#include "database/queries.hpp"
#include "database/records.hpp"
#include "support/test_db.hpp"

namespace kavex::database {
namespace {

using kavex::testing::DatabaseTest;

// Builds a record in memory only; nothing is stored until it goes through an insert. The file path
// stays unset, so many such notes can sit side by side although stored file paths must be unique.
// One timestamp fills both time fields, so a test that must tell them apart sets updated_at
// itself.
Node note(std::string id, std::int32_t z_index = 0, std::int64_t created_at = 100,
          std::optional<std::string> workspace_id = std::nullopt) {
  Node n;
  n.id = std::move(id);
  // Reads n.id, not id, because the parameter was moved from on the line before.
  n.title = "Note " + n.id;
  n.node_type = "note";
  n.width = 200.0;
  n.height = 120.0;
  n.z_index = z_index;
  n.workspace_id = std::move(workspace_id);
  n.created_at = created_at;
  n.updated_at = created_at;
  return n;
}

// Both ends must name stored notes by the time the edge is inserted, or the foreign key rejects
// it. Source, target and link type together must be unique, so a second edge between the same
// notes needs another type or the opposite direction.
Edge link(std::string id, std::string source, std::string target, std::string link_type = "related") {
  Edge e;
  e.id = std::move(id);
  e.source_node_id = std::move(source);
  e.target_node_id = std::move(target);
  e.link_type = std::move(link_type);
  e.weight = 1.0;
  e.created_at = 50;
  e.directed = true;
  return e;
}

// Keeps the order of the records, so comparing its result also checks the order a query returned.
template <class T>
std::vector<std::string> ids(const std::vector<T>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.id);
  return out;
}

// For queries whose row order the test does not want to pin down: only the set of ids counts, and
// a duplicate would still show.
template <class T>
std::vector<std::string> sorted_ids(const std::vector<T>& records) {
  auto out = ids(records);
  std::sort(out.begin(), out.end());
  return out;
}

// Tests put records in through the list inserts and use raw SQL for what those do not write, such
// as workspaces and soft deletion. They then call one helper and check both its result and the
// rows left behind.
class Queries : public DatabaseTest {
 protected:
  // Returns void because a gtest ASSERT can only be used in a void function. A failure here leaves
  // this helper but not the calling test, which runs on with the failure recorded.
  void run(const std::string& sql) {
    auto done = pool().execute_batch(sql);
    ASSERT_TRUE(done.has_value()) << done.error().display();
  }
  // Reads a single integer, be it a COUNT or a column such as updated_at. A failed query is
  // reported here; a query without a row, or a failed one, gives -1, which no row count can equal.
  std::int64_t count(const std::string& sql) {
    auto n = pool().fetch_optional(sql, one_int64);
    EXPECT_TRUE(n.has_value()) << n.error().display();
    return n && *n ? **n : -1;
  }
  // Goes through the list insert under test, so one bad record means that none of the list is
  // stored.
  void store(const std::vector<Node>& nodes) {
    auto done = insert_nodes(pool(), nodes);
    ASSERT_TRUE(done.has_value()) << done.error().display();
  }
  void store(const std::vector<Edge>& edges) {
    auto done = insert_edges(pool(), edges);
    ASSERT_TRUE(done.has_value()) << done.error().display();
  }
  // Sorting by id makes comparisons independent of insertion order. A failed read returns an empty
  // list but also records a failure, so it cannot pass for an empty table.
  std::vector<Edge> all_edges() {
    auto rows = pool().fetch_all("SELECT * FROM edges ORDER BY id", edge_from_row);
    EXPECT_TRUE(rows.has_value()) << rows.error().display();
    return rows ? *rows : std::vector<Edge>{};
  }
};

TEST_F(Queries, InsertedNodeReadsBackWhole) {
  // The workspace has to exist first, since a node naming an unknown one fails the foreign key.
  run("INSERT INTO workspaces (id, name, created_at, updated_at) VALUES ('w1', 'Work', 1, 1)");
  Node n = note("n1", -7, 1700000000, "w1");
  n.title = "Ünïcode \"title\"";
  n.file_path = "/v/a.md";
  n.markdown_content = "# A\n\n[[B]]";
  n.node_type = "citation";
  n.canvas_x = -12.5;
  // 0.001 has no exact binary form, so the equality below holds only if the double is stored and
  // read back bit for bit.
  n.canvas_y = 1e-3;
  n.width = 333.25;
  n.height = 0.0;
  n.color_theme = "teal";
  n.is_collapsed = true;
  n.tags = R"(["x", "y"])";
  n.checksum = std::string(64, 'a');
  // Differs from created_at by 9, so mixing up the two columns would break the comparison.
  n.updated_at = 1700000009;
  ASSERT_TRUE(insert_node(pool(), n).has_value());

  auto by_id = get_node_by_id(pool(), "n1");
  ASSERT_TRUE(by_id.has_value()) << by_id.error().display();
  // Two layers are checked: the outer one says that the query ran, the inner one that it found a
  // row.
  ASSERT_TRUE(by_id->has_value());
  EXPECT_EQ(**by_id, n);
  auto by_path = get_node_by_file_path(pool(), "/v/a.md");
  ASSERT_TRUE(by_path && *by_path);
  EXPECT_EQ(**by_path, n);
}

TEST_F(Queries, InsertedNodeIsLiveWhateverTheRecordCarries) {
  Node n = note("n1");
  // The insert must drop this value: the note reads back with no deletion time, which is why other
  // tests soft-delete with an UPDATE after storing.
  n.deleted_at = 1700000000;
  ASSERT_TRUE(insert_node(pool(), n).has_value());
  auto found = get_node_by_id(pool(), "n1");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->deleted_at, std::nullopt);
  // These two columns have no field in the record, so a fresh insert has to leave them NULL.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nodes WHERE frame_id IS NULL AND wikilink_synced_hash IS NULL"), 1);
}

TEST_F(Queries, SoftDeletedNoteIsFoundOnlyByItsFilePath) {
  Node n = note("n1");
  n.file_path = "/v/gone.md";
  store({n});
  run("UPDATE nodes SET deleted_at = 1700000123 WHERE id = 'n1'");

  auto by_id = get_node_by_id(pool(), "n1");
  ASSERT_TRUE(by_id.has_value());
  // A hidden note is a successful lookup without a row, not an error.
  EXPECT_FALSE(by_id->has_value());
  auto by_path = get_node_by_file_path(pool(), "/v/gone.md");
  // The lookup by path does return the deleted note, with its deletion time, so a caller has to
  // check deleted_at before treating the result as live.
  ASSERT_TRUE(by_path && *by_path);
  EXPECT_EQ((*by_path)->id, "n1");
  EXPECT_EQ((*by_path)->deleted_at, 1700000123);

  auto missing = get_node_by_file_path(pool(), "/v/other.md");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

TEST_F(Queries, AllNodesAreLiveAndOrderedByZIndexThenCreation) {
  // The list is stored out of order on purpose. By z_index, d at -1 comes before the three notes
  // at 0, which then follow created_at: a at 10, b at 20, c at 30. The note at -5 would lead the
  // list if its deletion were ignored.
  store({note("c", 0, 30), note("gone", -5, 1), note("a", 0, 10), note("d", -1, 50), note("b", 0, 20)});
  run("UPDATE nodes SET deleted_at = 5 WHERE id = 'gone'");
  auto all = get_all_nodes(pool());
  ASSERT_TRUE(all.has_value()) << all.error().display();
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"d", "a", "b", "c"}));
}

TEST_F(Queries, NodeListInsertIsAllOrNothing) {
  run("INSERT INTO workspaces (id, name, created_at, updated_at) VALUES ('w1', 'Work', 1, 1)");
  Node stored = note("stored");
  stored.file_path = "/v/stored.md";
  store({stored});

  // Has an unused id, so the file path is the one thing that can clash.
  Node same_path = note("p2");
  same_path.file_path = "/v/stored.md";
  const struct {
    const char* what;
    std::vector<Node> list;
    const char* error;
  } kCases[] = {
      {"third repeats a stored file path", {note("p0"), note("p1"), same_path},
       "Database error: UNIQUE constraint failed: nodes.file_path"},
      {"second repeats a stored id", {note("q0"), note("stored"), note("q2")},
       "Database error: UNIQUE constraint failed: nodes.id"},
      {"second repeats the first", {note("r0"), note("r0")}, "Database error: UNIQUE constraint failed: nodes.id"},
      {"second names no workspace", {note("s0", 0, 1, "w1"), note("s1", 0, 1, "no-such")},
       "Database error: FOREIGN KEY constraint failed"},
  };
  // The bad record is never first in its list, so each case has at least one good row inserted
  // before the failure. The count must still be 1, the note stored at the start; in the first case
  // p0 and p1 have to disappear again.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto done = insert_nodes(pool(), c.list);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().display(), c.error);
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 1);
  }
  // The failed lists left no transaction open on a pooled connection.
  store({note("after")});
  // The note stored at the start plus the one just added.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 2);
}

TEST_F(Queries, EdgeListInsertIsAllOrNothing) {
  store({note("a"), note("b"), note("c")});
  // The one edge that every failed list below must leave as it was.
  store({link("e0", "a", "b")});
  const struct {
    const char* what;
    std::vector<Edge> list;
    const char* error;
  } kCases[] = {
      {"second repeats the stored triple", {link("e1", "a", "c"), link("e2", "a", "b"), link("e3", "b", "c")},
       "Database error: UNIQUE constraint failed: edges.source_node_id, edges.target_node_id, edges.link_type"},
      {"third names no node", {link("e1", "a", "c"), link("e2", "b", "c"), link("e3", "b", "nobody")},
       "Database error: FOREIGN KEY constraint failed"},
      {"second repeats a stored id", {link("e1", "a", "c"), link("e0", "c", "a")},
       "Database error: UNIQUE constraint failed: edges.id"},
  };
  // Each list starts with a valid e1 from a to c. That id and triple can be reused from case to
  // case only because the earlier failure removed them; a leftover e1 would also show up in the
  // list of ids.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto done = insert_edges(pool(), c.list);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().display(), c.error);
    EXPECT_EQ(ids(all_edges()), (std::vector<std::string>{"e0"}));
  }
}

// An empty list is a valid request that changes nothing, so callers need not test for it first.
TEST_F(Queries, EmptyListsSucceedAndStoreNothing) {
  EXPECT_TRUE(insert_nodes(pool(), std::vector<Node>{}).has_value());
  EXPECT_TRUE(insert_edges(pool(), std::vector<Edge>{}).has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM edges"), 0);
}

TEST_F(Queries, InsertedEdgeReadsBackWholeAndItsTripleStaysUnique) {
  store({note("a"), note("b")});
  run("INSERT INTO storylines (id, title, created_at, updated_at) VALUES ('s1', 'Plot', 1, 1)");
  Edge e = link("e1", "a", "b", "supports");
  e.label = "because";
  e.weight = 0.75;
  e.color = "#123456";
  e.storyline_id = "s1";
  e.created_at = 1700000000;
  // The opposite of what link() sets, so a flag that was not written would be noticed.
  e.directed = false;
  ASSERT_TRUE(insert_edge(pool(), e).has_value());
  EXPECT_EQ(all_edges(), std::vector<Edge>{e});

  // The id is new and only source, target and type repeat, so the error must come from the triple.
  // The type is part of it: the same two notes may be joined again under another type.
  auto clash = insert_edge(pool(), link("e2", "a", "b", "supports"));
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().display(),
            "Database error: UNIQUE constraint failed: edges.source_node_id, edges.target_node_id, edges.link_type");
}

TEST_F(Queries, NodeEdgesHaveTheNoteAtEitherEnd) {
  store({note("a"), note("b"), note("c")});
  // Covers a as source, as target, as neither and as both. The self-link matches on both ends but
  // must be returned once.
  store({link("out", "a", "b"), link("in", "c", "a", "wikilink"), link("other", "b", "c"), link("self", "a", "a")});
  auto edges = get_node_edges(pool(), "a");
  ASSERT_TRUE(edges.has_value()) << edges.error().display();
  EXPECT_EQ(sorted_ids(*edges), (std::vector<std::string>{"in", "out", "self"}));
}

TEST_F(Queries, WorkspaceEdgesJoinLiveNotesOfOneWorkspace) {
  run("INSERT INTO workspaces (id, name, created_at, updated_at) VALUES ('w1', 'One', 1, 1), ('w2', 'Two', 2, 2)");
  // Three notes belong to w1, one to w2 and three to no workspace. The edges between them cover
  // pairs inside one group, pairs across groups and pairs with a note that is deleted below.
  store({note("a1", 0, 1, "w1"), note("a2", 0, 1, "w1"), note("a3", 0, 1, "w1"), note("b1", 0, 1, "w2"),
         note("n1"), note("n2"), note("n3")});
  store({link("in-w1", "a1", "a2"), link("to-w2", "a1", "b1"), link("to-none", "a2", "n1"),
         link("to-deleted", "a1", "a3"), link("none", "n1", "n2"), link("none-deleted", "n2", "n3"),
         link("in-w1-back", "a2", "a1", "wikilink")});
  // Runs after the edges are stored. Soft deletion only marks the note, so its edges are still in
  // the table and the query itself has to leave them out.
  run("UPDATE nodes SET deleted_at = 9 WHERE id IN ('a3', 'n3')");

  auto w1 = get_workspace_edges(pool(), "w1");
  ASSERT_TRUE(w1.has_value()) << w1.error().display();
  // Both ends must be live and in w1. The edge to b1 ends in w2, the one to n1 ends outside any
  // workspace, and the one to a3 ends at a deleted note.
  EXPECT_EQ(sorted_ids(*w1), (std::vector<std::string>{"in-w1", "in-w1-back"}));
  // No id means the notes of no workspace, never those of every workspace.
  auto none = get_workspace_edges(pool(), std::nullopt);
  ASSERT_TRUE(none.has_value()) << none.error().display();
  EXPECT_EQ(sorted_ids(*none), (std::vector<std::string>{"none"}));
  auto unknown = get_workspace_edges(pool(), "w9");
  ASSERT_TRUE(unknown.has_value());
  // An unknown workspace gives an empty list, not an error.
  EXPECT_TRUE(unknown->empty());
}

TEST_F(Queries, UpdatesReachSoftDeletedNotesAndCountRows) {
  using Update = DbResult<std::int64_t> (*)(Pool&, std::string_view, std::string_view, std::string_view);
  const struct {
    const char* what;
    // Both helpers share one signature, so a plain function pointer lets the same checks run on
    // each.
    Update update;
    const char* column;
  } kCases[] = {
      {"file and checksum", update_node_file_and_checksum, "file_path"},
      {"content and checksum", update_node_content_and_checksum, "markdown_content"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each case stores n1 again, which would clash with the row from the case before.
    run("DELETE FROM nodes");
    store({note("n1")});
    run("UPDATE nodes SET deleted_at = 5 WHERE id = 'n1'");

    // The clock is read on both sides of the call, so updated_at can be checked against a range
    // even if the second changes in between. The stored value of 100 from note() lies far below
    // it, so a missing update fails the lower bound.
    const std::int64_t before = core::unix_seconds_now();
    auto changed = c.update(pool(), "n1", "new value", "0123abcd");
    const std::int64_t after = core::unix_seconds_now();
    ASSERT_TRUE(changed.has_value()) << changed.error().display();
    EXPECT_EQ(*changed, 1);
    // The column name is joined into the text because SQL cannot bind a name as a parameter. The
    // condition also requires deleted_at to be 5 still: the update reaches the deleted note
    // without reviving it.
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM nodes WHERE ") + c.column +
                    " = 'new value' AND checksum = '0123abcd' AND deleted_at = 5"),
              1);
    const std::int64_t updated = count("SELECT updated_at FROM nodes");
    EXPECT_GE(updated, before);
    EXPECT_LE(updated, after);

    // An unknown id is reported as zero changed rows, so callers must look at the count to learn
    // that nothing was updated.
    auto nothing = c.update(pool(), "no-such-id", "x", "y");
    ASSERT_TRUE(nothing.has_value()) << nothing.error().display();
    EXPECT_EQ(*nothing, 0);
  }
}

TEST_F(Queries, DeleteEdgeRowCountsTheRowsItDeleted) {
  store({note("a"), note("b")});
  store({link("e1", "a", "b")});
  auto first = delete_edge_row(pool(), "e1");
  // Deleting the same edge again succeeds with 0, so a repeated delete does no harm.
  auto again = delete_edge_row(pool(), "e1");
  ASSERT_TRUE(first && again);
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(*again, 0);
  EXPECT_TRUE(all_edges().empty());
}

TEST_F(Queries, MutualWikilinksBecomeOneUndirectedEdge) {
  const struct {
    const char* what;
    std::vector<Edge> edges;
    // Counts removed edges, one for each merged pair: in the two-pair case e1 outlives e4 and e2
    // outlives e3, which gives 2.
    std::int64_t deleted;
    std::vector<std::string> left;  // "id directed", by id
  } kCases[] = {
      {"a pair", {link("e1", "a", "b", "wikilink"), link("e2", "b", "a", "wikilink")}, 1, {"e1 0"}},
      // The survivor is chosen by id, not by direction.
      {"a pair, lower id pointing back", {link("e2", "a", "b", "wikilink"), link("e1", "b", "a", "wikilink")}, 1,
       {"e1 0"}},
      {"wikilink against related", {link("e1", "a", "b", "wikilink"), link("e2", "b", "a")}, 0, {"e1 1", "e2 1"}},
      {"related pair", {link("e1", "a", "b"), link("e2", "b", "a")}, 0, {"e1 1", "e2 1"}},
      {"self-link", {link("e1", "a", "a", "wikilink")}, 0, {"e1 1"}},
      {"one-way wikilink", {link("e1", "a", "b", "wikilink")}, 0, {"e1 1"}},
      {"two pairs",
       {link("e1", "a", "b", "wikilink"), link("e4", "b", "a", "wikilink"), link("e3", "b", "c", "wikilink"),
        link("e2", "c", "b", "wikilink")},
       2,
       {"e1 0", "e2 0"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Edges refer to nodes, so they are removed first; the ids are then free for the next case.
    run("DELETE FROM edges; DELETE FROM nodes");
    store({note("a"), note("b"), note("c")});
    store(c.edges);

    auto deleted = dedupe_mutual_wikilinks(pool());
    ASSERT_TRUE(deleted.has_value()) << deleted.error().display();
    EXPECT_EQ(*deleted, c.deleted);
    std::vector<std::string> left;
    // Puts id and flag in one string, so "e1 0" means that e1 is left and is undirected. Pairs
    // that do not qualify must keep their 1.
    for (const auto& e : all_edges()) left.push_back(e.id + (e.directed ? " 1" : " 0"));
    EXPECT_EQ(left, c.left);

    // A second call finds no pair left and deletes nothing, so the merge can be repeated at any
    // time.
    auto again = dedupe_mutual_wikilinks(pool());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, 0);
  }
}

TEST_F(Queries, MergedWikilinkKeepsTheSurvivorsOwnFields) {
  store({note("a"), note("b")});
  Edge low = link("e1", "a", "b", "wikilink");
  low.label = "kept";
  low.weight = 2.0;
  Edge high = link("e2", "b", "a", "wikilink");
  high.label = "dropped";
  // The survivor has no color of its own, so this one would show if fields were copied over from
  // the deleted edge.
  high.color = "#f00";
  store({low, high});
  // A database error becomes -1 here and fails the comparison with 1.
  ASSERT_EQ(dedupe_mutual_wikilinks(pool()).value_or(-1), 1);
  // The direction flag is the one field the merge may change on the survivor.
  low.directed = false;
  EXPECT_EQ(all_edges(), std::vector<Edge>{low});
}

// A run whose delete never happened leaves the survivors undirected; the next call finishes it.
TEST_F(Queries, MergeCompletesAfterAnInterruptedRun) {
  store({note("a"), note("b")});
  store({link("e1", "a", "b", "wikilink"), link("e2", "b", "a", "wikilink")});
  // Runs the first half of the merge alone. It changes one row, the lower id e1, while e2 stays in
  // place and directed. The next call therefore has to recognize the pair although one edge is
  // already undirected.
  ASSERT_EQ(pool().execute(sql::kUndirectMutualWikilinks).value_or(-1), 1);
  auto deleted = dedupe_mutual_wikilinks(pool());
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(*deleted, 1);
  auto left = all_edges();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, "e1");
  EXPECT_FALSE(left[0].directed);
}

TEST_F(Queries, WorkspacesComeOldestFirstAndById) {
  // Stored as late, early, mid, and by id late would come before mid, so neither insertion order
  // nor id order gives the expected result; only created_at does, with 10, 20, 30.
  run("INSERT INTO workspaces (id, name, vault_path, sync_enabled, created_at, updated_at) VALUES"
      " ('late', 'Late', NULL, 0, 30, 30), ('early', 'Early', '/home/u/Notes', 1, 10, 11), ('mid', 'Mid', NULL, 0, 20, 20)");
  auto all = get_all_workspaces(pool());
  ASSERT_TRUE(all.has_value()) << all.error().display();
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"early", "mid", "late"}));

  auto early = get_workspace_by_id(pool(), "early");
  ASSERT_TRUE(early && *early);
  // Fields are given in declaration order; the empty third one is the color, which the insert left
  // out.
  EXPECT_EQ(**early, (Workspace{"early", "Early", std::nullopt, "/home/u/Notes", true, 10, 11}));
  auto missing = get_workspace_by_id(pool(), "nope");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

TEST_F(Queries, ThemeByNameFindsBuiltinAndUserThemes) {
  run("INSERT INTO themes (id, name, display_name, yaml_content, is_builtin, created_at, updated_at)"
      " VALUES ('t1', 'sea', 'Sea', 'name: sea', 0, 1, 2)");
  // The test adds no theme of this name, so the row must already be in a newly prepared database.
  auto light = get_theme_by_name(pool(), "light");
  // Tells the two failures apart, because error() may only be asked for when the query itself
  // failed.
  ASSERT_TRUE(light && *light) << (light ? "absent" : light.error().display());
  EXPECT_EQ((*light)->is_builtin, 1);
  EXPECT_EQ((*light)->display_name, "Light");

  auto sea = get_theme_by_name(pool(), "sea");
  ASSERT_TRUE(sea && *sea);
  EXPECT_EQ(**sea, (Theme{"t1", "sea", "Sea", "name: sea", 0, std::nullopt, 1, 2}));

  auto none = get_theme_by_name(pool(), "Sea");  // names compare byte for byte
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace kavex::database
