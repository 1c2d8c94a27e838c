// Edge commands and the whole-table edge maintenance through the router, on a real kavex.db.

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "nodes/graph_fixture.hpp"

namespace kavex::testing {
namespace {

using Edges = Graph;

// Wraps the arguments of create_edge. `extra` is taken by value, so the caller's object stays as
// it was, and the two end ids are written last, replacing any the caller put there.
Json input(const char* source, const char* target, Json extra = Json::object()) {
  extra["source_node_id"] = source;
  extra["target_node_id"] = target;
  return {{"input", extra}};
}

TEST_F(Edges, CreateFillsTheDefaults) {
  add_note({.id = "a"});
  add_note({.id = "b"});
  // Read before the command runs, so created_at can equal it within the same second but not fall
  // below it.
  const std::int64_t before = core::unix_seconds_now();
  // The weight and id sent here must not get through: 7 comes back as 1.0, and the id is a
  // generated one instead of "mine".
  const Json edge = ok("create_edge", input("a", "b", {{"weight", 7}, {"id", "mine"}}));
  EXPECT_EQ(edge["link_type"], "related");
  EXPECT_EQ(edge["weight"], 1.0);
  EXPECT_EQ(edge["directed"], true);
  EXPECT_TRUE(edge["label"].is_null() && edge["color"].is_null() && edge["storyline_id"].is_null());
  EXPECT_NE(edge["id"], "mine");
  EXPECT_EQ(edge["id"].get<std::string>().size(), 36u);
  EXPECT_GE(edge["created_at"].get<std::int64_t>(), before);
  // Comparing whole records checks that the answer matches the stored row in every field, and that
  // just one row was written.
  EXPECT_EQ(ok("debug_get_all_edges", Json::object()), Json::array({edge}));

  // `extra` and `expected` are both JSON text, so "false" is a boolean and a pair of quotes is an
  // empty string. A null takes the default, as a missing key does, while an empty link_type is
  // kept as given.
  static const struct {
    const char* extra;
    const char* key;
    const char* expected;
  } kCases[] = {
      {R"({"directed":false,"link_type":"t1"})", "directed", "false"},
      {R"({"directed":null,"link_type":"t2"})", "directed", "true"},
      {R"({"link_type":""})", "link_type", R"("")"},
      {R"({"link_type":null,"label":"L"})", "link_type", R"("related")"},
      {R"({"link_type":"t3","color":"red"})", "color", R"("red")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.extra);
    // The check below reads element 0 of the whole table, so the row of the previous case has to
    // go first.
    ASSERT_TRUE(pool().execute("DELETE FROM edges").has_value());
    const Json made = ok("create_edge", input("a", "b", Json::parse(c.extra)));
    EXPECT_EQ(made[c.key], Json::parse(c.expected));
    EXPECT_EQ(ok("debug_get_all_edges", Json::object())[0], made);  // answered as stored
  }
}

TEST_F(Edges, CreateFailsOnTheTableRulesAndStoresNothing) {
  add_note({.id = "a"});
  add_note({.id = "b"});
  ok("create_edge", input("a", "b"));
  // Neither call names a type, so both get "related" and the second repeats the same source,
  // target and type.
  EXPECT_EQ(err("create_edge", input("a", "b")),
            "Database error: UNIQUE constraint failed: edges.source_node_id, edges.target_node_id, edges.link_type");
  EXPECT_EQ(err("create_edge", input("a", "ghost")), "Database error: FOREIGN KEY constraint failed");
  // The type "x" keeps this clear of the unique rule that the first edge would trigger, leaving
  // the unknown storyline as the cause of the failure.
  EXPECT_EQ(err("create_edge", input("a", "b", {{"link_type", "x"}, {"storyline_id", "nope"}})),
            "Database error: FOREIGN KEY constraint failed");
  EXPECT_EQ(ok("debug_get_all_edges", Json::object()).size(), 1u);
  // Uniqueness covers the ordered ends plus the type, so the reverse direction, another type and a
  // link from a note to itself are all accepted: 1 + 3 = 4 rows.
  ok("create_edge", input("b", "a"));
  ok("create_edge", input("a", "b", {{"link_type", "other"}}));
  ok("create_edge", input("a", "a"));
  EXPECT_EQ(ok("debug_get_all_edges", Json::object()).size(), 4u);
}

TEST_F(Edges, GetEdgesListsOnlyEdgesBetweenLiveNotesOfOneWorkspace) {
  add_workspace("w");
  add_note({.id = "w1", .workspace_id = "w"});
  add_note({.id = "w2", .workspace_id = "w"});
  add_note({.id = "n1"});
  add_note({.id = "n2"});
  add_note({.id = "wd", .workspace_id = "w"});
  const Json in_w = ok("create_edge", input("w1", "w2"));
  const Json in_none = ok("create_edge", input("n1", "n2"));
  ok("create_edge", input("w1", "n1"));  // across: listed for neither
  const Json to_deleted = ok("create_edge", input("w1", "wd"));
  // Only the note is marked as deleted. Its edge row stays in the table, so get_edges has to leave
  // it out by looking at the notes.
  ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = 1 WHERE id = 'wd'").has_value());

  EXPECT_EQ(ok("get_edges", {{"workspaceId", "w"}}), Json::array({in_w}));
  // A null workspace and a missing one mean the same: notes that belong to no workspace, not the
  // notes of every workspace.
  EXPECT_EQ(ok("get_edges", {{"workspaceId", nullptr}}), Json::array({in_none}));
  EXPECT_EQ(ok("get_edges", Json::object()), Json::array({in_none}));
  EXPECT_EQ(ok("get_edges", {{"workspaceId", "other"}}), Json::array());
  // Clearing the mark is enough to list the edge again, next to in_w, without creating anew.
  ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = NULL WHERE id = 'wd'").has_value());
  EXPECT_EQ(ok("get_edges", {{"workspaceId", "w"}}).size(), 2u);
  (void)to_deleted;
}

TEST_F(Edges, RestoreBringsBackTheSameRecordOnce) {
  add_note({.id = "a"});
  add_note({.id = "b"});
  Json edge = ok("create_edge", input("a", "b", {{"label", "L"}, {"directed", false}}));
  // Removes the row behind the commands' back, while `edge` still holds the full record to
  // restore, including its id and created_at.
  ASSERT_TRUE(pool().execute("DELETE FROM edges").has_value());
  EXPECT_TRUE(ok("restore_edge", {{"edge", edge}}).is_null());
  EXPECT_EQ(ok("get_edges", Json::object()), Json::array({edge}));
  // Only the start of the text is compared, because the second copy repeats both the id and the
  // ends with their type, and either could be the one named.
  EXPECT_TRUE(err("restore_edge", {{"edge", edge}}).starts_with("Database error: UNIQUE constraint failed: "));
  EXPECT_EQ(ok("debug_get_all_edges", Json::object()).size(), 1u);
  // create_edge fills in a missing link_type, but a record to restore must carry it. The refusal
  // comes from reading the arguments, hence the different text.
  edge.erase("link_type");
  EXPECT_TRUE(err("restore_edge", {{"edge", edge}}).starts_with("invalid args `edge` for command `restore_edge`"));
}

TEST_F(Edges, UpdatesSetTheirColumns) {
  add_note({.id = "a"});
  add_note({.id = "b"});
  // The storyline must exist before an edge can point to it, or the foreign key refuses the
  // update.
  ASSERT_TRUE(pool().execute("INSERT INTO storylines (id, title, created_at, updated_at) VALUES ('s', 'S', 1, 1)").has_value());
  // Label and colour start out set, so that a later NULL shows the command cleared them.
  const std::string id = ok("create_edge", input("a", "b", {{"label", "L"}, {"color", "c"}}))["id"];
  // The cases run in order on one edge, each starting from what the last one left. `column` is an
  // SQL expression, with coalesce where a NULL would turn the whole joined text into NULL. In the
  // first storyline case the colour starts as "c" and is not sent, so it is cleared and the result
  // reads "s-".
  static const struct {
    const char* command;
    const char* args;
    const char* column;
    const char* expected;
  } kCases[] = {
      {"update_edge_directed", R"({"directed":false})", "directed", "0"},
      {"update_edge_directed", R"({"directed":true})", "directed", "1"},
      {"update_edge_storyline", R"({"storylineId":"s"})", "coalesce(storyline_id,'-') || coalesce(color,'-')", "s-"},
      {"update_edge_storyline", R"({"storylineId":"s","color":"blue"})", "storyline_id || color", "sblue"},
      {"update_edge_storyline", R"({})", "coalesce(storyline_id,'-') || coalesce(color,'-')", "--"},
      {"update_edge_link_type", R"({"linkType":"cites"})", "link_type", "cites"},
      {"update_edge_link_type", R"({"linkType":"cites"})", "link_type", "cites"},  // the type it has
      {"update_edge_label", R"({"label":""})", "'[' || label || ']'", "[]"},
      {"update_edge_label", R"({"label":null})", "coalesce(label,'NULL')", "NULL"},
      {"update_edge_color", R"({"color":"green"})", "color", "green"},
      {"update_edge_color", R"({})", "coalesce(color,'NULL')", "NULL"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.command) + c.args);
    Json args = Json::parse(c.args);
    args["id"] = id;
    EXPECT_TRUE(ok(c.command, args).is_null());
    // Appending an empty text turns the integer column `directed` into text, so that 0 compares
    // equal to "0".
    EXPECT_EQ(text_of(std::string("SELECT ") + c.column + " || '' FROM edges WHERE id = ?", id), c.expected);
    // An id that matches no row is no error: the command answers null just as it does for a real
    // edge.
    args["id"] = "no-such-edge";
    EXPECT_TRUE(ok(c.command, args).is_null());
  }
  EXPECT_EQ(err("update_edge_storyline", {{"id", id}, {"storylineId", "nope"}}),
            "Database error: FOREIGN KEY constraint failed");
}

TEST_F(Edges, LinkTypeCollisionHasItsOwnText) {
  add_note({.id = "a"});
  add_note({.id = "b"});
  ok("create_edge", input("a", "b", {{"link_type", "cites"}}));
  // This edge gets the default type "related", so it can stand beside the "cites" edge until the
  // retype below would make both the same.
  const std::string id = ok("create_edge", input("a", "b"))["id"];
  EXPECT_EQ(err("update_edge_link_type", {{"id", id}, {"linkType", "cites"}}),
            "An edge of that type already connects these nodes");
  EXPECT_EQ(text_of("SELECT link_type FROM edges WHERE id = ?", id), "related");
}

TEST_F(Edges, MaintenanceOnAnEmptyTablePrintsZeroCounts) {
  ::testing::internal::CaptureStdout();
  // Each command returns its count and also prints it, and the captured text below holds the three
  // lines in call order.
  EXPECT_EQ(ok("cleanup_orphan_edges", Json::object()), 0);
  EXPECT_EQ(ok("merge_bidirectional_edges", Json::object()), 0);
  EXPECT_EQ(ok("deduplicate_edges", Json::object()), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Removed 0 orphan edges\nMerged 0 bidirectional edges\nRemoved 0 duplicate edges\n");
  EXPECT_EQ(ok("debug_get_all_edges", Json::object()), Json::array());
}

TEST_F(Edges, CleanupRemovesEdgesTouchingDeletedNotesForGood) {
  for (const char* id : {"a", "b", "d"}) add_note({.id = id});
  const Json kept = ok("create_edge", input("a", "b"));
  ok("create_edge", input("a", "d"));
  ok("create_edge", input("d", "b"));
  ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = 1 WHERE id = 'd'").has_value());
  // Marking d as deleted removes no edges; all three rows remain until the cleanup runs.
  EXPECT_EQ(ok("debug_get_all_edges", Json::object()).size(), 3u);
  ::testing::internal::CaptureStdout();
  // One edge has d as its target and the other as its source, so both ends must be looked at to
  // reach 2.
  EXPECT_EQ(ok("cleanup_orphan_edges", Json::object()), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Removed 2 orphan edges\n");
  // With d live again, a edge that was merely hidden would come back. Only a>b is left, so the
  // rows are really gone.
  ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = NULL WHERE id = 'd'").has_value());
  EXPECT_EQ(ok("debug_get_all_edges", Json::object()), Json::array({kept}));
}

TEST_F(Edges, MergeLeavesOneUndirectedWikilinkPerOppositePair) {
  for (const char* id : {"a", "b", "c"}) add_note({.id = id});
  // Stores through restore_edge because it keeps the given id, whereas create_edge makes its own,
  // and the ids decide which edge of a pair survives.
  auto edge = [&](const char* id, const char* s, const char* t, const char* type, bool directed = true) {
    Json e = {{"id", id}, {"source_node_id", s}, {"target_node_id", t}, {"link_type", type},
              {"weight", 1.0}, {"created_at", 1}, {"directed", directed}};
    EXPECT_TRUE(ok("restore_edge", {{"edge", e}}).is_null());
  };
  edge("e2", "a", "b", "wikilink");
  // Stored after e2 and pointing the other way, so neither insertion order nor direction can
  // explain why this one is kept.
  edge("e1", "b", "a", "wikilink");  // the smaller id stays
  edge("r1", "a", "c", "related");
  edge("r2", "c", "a", "related");
  // m1 and m2 are opposite, but only one of them is a wikilink, so they do not form a pair.
  edge("m1", "b", "c", "wikilink");
  edge("m2", "c", "b", "related");
  // A link from a note to itself is its own opposite and must be neither merged nor made
  // undirected.
  edge("s1", "c", "c", "wikilink");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ok("merge_bidirectional_edges", Json::object()), 1);
  // The surviving edge has no opposite left, so a second run finds nothing to do.
  EXPECT_EQ(ok("merge_bidirectional_edges", Json::object()), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Merged 1 bidirectional edges\nMerged 0 bidirectional edges\n");
  // Each row reads as id, source, target and directed flag: "e1:ba0" is e1 from b to a, now
  // undirected, while the untouched edges still end in 1.
  auto rows = pool().fetch_all("SELECT id || ':' || source_node_id || target_node_id || directed FROM edges ORDER BY id",
                               database::one_text);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, (std::vector<std::string>{"e1:ba0", "m1:bc1", "m2:cb1", "r1:ac1", "r2:ca1", "s1:cc1"}));
}

}  // namespace
}  // namespace kavex::testing
