// Storylines and their members' order through the router, on a real kavex.db.

#include <gtest/gtest.h>

#include "nodes/graph_fixture.hpp"

namespace kavex::testing {
namespace {

// Drives the storyline commands through the router and then checks what they left in the database.
// Tests place members by direct insert, which allows gaps and extreme orders, call one command,
// and compare the stored orders with the expected ones. Stored orders are read straight from the
// table, while listings come from the commands, so a member that is hidden but still holds a place
// shows up as a difference between the two. Table-driven tests empty the storylines and notes
// after each case because the cases reuse the same ids.
class Storylines : public Graph {
 protected:
  std::string storyline(const std::string& title, const Json& extra = Json::object()) {
    Json in = extra;
    in["title"] = title;
    return ok("create_storyline", {{"input", in}})["id"];
  }
  // Members placed directly at the given orders, one note each (created when missing).
  void members(const std::string& s, const std::vector<std::pair<std::string, int>>& placed) {
    for (const auto& [node, order] : placed) {
      if (!row(node)) add_note({.id = node});
      // The row id is built from the note id, so a test can predict a whole membership row, such
      // as "m-b" for note b. A failed ASSERT here returns from this helper only; the calling test
      // carries on.
      ASSERT_TRUE(pool()
                      .execute("INSERT INTO storyline_nodes (id, storyline_id, node_id, sequence_order) "
                               "VALUES (?, ?, ?, ?)",
                               "m-" + node, s, node, std::int64_t(order))
                      .has_value());
    }
  }
  // "node:order" of every member, by order.
  std::vector<std::string> orders(const std::string& s) {
    auto rows = pool().fetch_all(
        "SELECT node_id || ':' || sequence_order FROM storyline_nodes WHERE storyline_id = ? ORDER BY sequence_order",
        database::one_text, s);
    // ASSERT cannot be used in a function that returns a value, so a failed query is recorded here
    // and answered as an empty list instead of being dereferenced.
    EXPECT_TRUE(rows.has_value());
    return rows ? *rows : std::vector<std::string>{};
  }
  // Asks the router, so soft-deleted members are absent here although orders() still shows them.
  std::vector<std::string> listed(const std::string& s) {
    std::vector<std::string> ids;
    for (const auto& n : ok("get_storyline_nodes", {{"storylineId", s}})) ids.push_back(n["id"]);
    return ids;
  }
  std::vector<std::string> titles(const Json& args) {
    std::vector<std::string> out;
    for (const auto& s : ok("get_storylines", args)) out.push_back(s["title"]);
    return out;
  }
};

using Strings = std::vector<std::string>;

TEST_F(Storylines, CreateReadUpdateDelete) {
  add_workspace("w");
  EXPECT_EQ(err("create_storyline", {{"input", {{"title", "x"}, {"workspace_id", "nope"}}}}),
            "Database error: FOREIGN KEY constraint failed");
  const Json made = ok("create_storyline", {{"input", {{"title", ""}, {"workspace_id", "w"}, {"description", "d"}}}});
  EXPECT_EQ(made["title"], "");
  EXPECT_EQ(made["created_at"], made["updated_at"]);
  EXPECT_EQ(ok("get_storyline", {{"id", made["id"]}}), made);
  EXPECT_TRUE(ok("get_storyline", {{"id", "nope"}}).is_null());
  // Looks at the raw text because comparing parsed objects says nothing about key order: index 1,
  // right after the opening brace, means id is written first.
  EXPECT_EQ(call("get_storyline", {{"id", made["id"]}}).json.find("\"id\""), 1u);

  EXPECT_TRUE(ok("update_storyline", {{"id", made["id"]}, {"title", "T"}, {"color", "red"}}).is_null());
  const Json updated = ok("get_storyline", {{"id", made["id"]}});
  EXPECT_EQ(updated["title"], "T");
  EXPECT_TRUE(updated["description"].is_null());  // absent clears it
  EXPECT_EQ(updated["workspace_id"], "w");
  // An unknown id is answered with null, just like a successful update, so callers cannot tell the
  // two apart.
  EXPECT_TRUE(ok("update_storyline", {{"id", "nope"}, {"title", "T"}}).is_null());

  // Deleting takes the memberships along and leaves the edges, without their storyline only.
  const std::string s = made["id"];
  members(s, {{"a", 0}, {"b", 1}});
  const std::string edge =
      ok("create_edge", {{"input", {{"source_node_id", "a"}, {"target_node_id", "b"}, {"storyline_id", s}, {"color", "red"}}}})["id"];
  EXPECT_TRUE(ok("delete_storyline", {{"id", s}}).is_null());
  EXPECT_EQ(orders(s), Strings{});
  // Joining NULL with || gives NULL for the whole expression, so coalesce turns the cleared
  // storyline into visible text. The color shows that the edge itself survived.
  EXPECT_EQ(text_of("SELECT coalesce(storyline_id, 'NULL') || ' ' || color FROM edges WHERE id = ?", edge), "NULL red");
  EXPECT_TRUE(ok("delete_storyline", {{"id", "nope"}}).is_null());
}

TEST_F(Storylines, ListingPutsReorderedFirstThenCreationOrder) {
  add_workspace("w");
  ASSERT_TRUE(pool().execute("INSERT INTO storylines (id, title, workspace_id, created_at, updated_at) VALUES "
                             "('a','A','w',1,1), ('b','B','w',2,2), ('c','C','w',3,3), ('d','D','w',4,4), "
                             "('n','N',NULL,1,1)")
                  .has_value());
  EXPECT_EQ(titles({{"workspaceId", "w"}}), (Strings{"A", "B", "C", "D"}));
  // Without a workspaceId the listing holds only storylines that have no workspace, not those of
  // every workspace.
  EXPECT_EQ(titles(Json::object()), Strings{"N"});
  EXPECT_EQ(titles({{"workspaceId", "nobody"}}), Strings{});
  // The unknown id is skipped without an error. Afterwards c and b lead in list order, and a and
  // d, which were never placed, follow by creation time.
  EXPECT_TRUE(ok("reorder_storylines", {{"ids", {"c", "ghost", "b"}}}).is_null());
  EXPECT_EQ(titles({{"workspaceId", "w"}}), (Strings{"C", "B", "A", "D"}));
  // 1000000 sorts with those that have no position.
  ASSERT_TRUE(pool().execute("UPDATE storylines SET sort_order = 1000000 WHERE id = 'd'").has_value());
  EXPECT_EQ(titles({{"workspaceId", "w"}}), (Strings{"C", "B", "A", "D"}));
  EXPECT_TRUE(ok("reorder_storylines", {{"ids", {"a", "b", "a"}}}).is_null());
  // a ends at 2, b at 1; c keeps its 0.
  EXPECT_EQ(titles({{"workspaceId", "w"}}), (Strings{"C", "B", "A", "D"}));
  EXPECT_TRUE(ok("reorder_storylines", {{"ids", Json::array()}}).is_null());
}

TEST_F(Storylines, AddingShiftsTheMembersFromThePlaceOn) {
  static const struct {
    std::vector<std::pair<std::string, int>> before;
    Json position;
    // The place actually taken: the request is clamped to between 0 and the largest order plus
    // one, and null means that upper end. With orders 0, 2, 5, null gives 6, while 4 is taken as
    // is and moves only c, from 5 to 6; existing gaps are not closed.
    int answered;
    Strings after;
  } kCases[] = {
      {{}, nullptr, 0, {"x:0"}},
      {{{"a", 0}, {"b", 1}, {"c", 2}}, 7, 3, {"a:0", "b:1", "c:2", "x:3"}},
      {{{"a", 0}, {"b", 1}, {"c", 2}}, -5, 0, {"x:0", "a:1", "b:2", "c:3"}},
      {{{"a", 0}, {"b", 1}, {"c", 2}}, 1, 1, {"a:0", "x:1", "b:2", "c:3"}},
      {{{"a", 0}, {"b", 2}, {"c", 5}}, 4, 4, {"a:0", "b:2", "x:4", "c:6"}},
      {{{"a", 0}, {"b", 2}, {"c", 5}}, 1, 1, {"a:0", "x:1", "b:3", "c:6"}},
      {{{"a", 0}, {"b", 2}, {"c", 5}}, nullptr, 6, {"a:0", "b:2", "c:5", "x:6"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.position.dump() + " " + std::to_string(c.answered));
    const std::string s = storyline("S");
    members(s, c.before);
    add_note({.id = "x"});
    const Json member = ok("add_node_to_storyline", {{"storylineId", s}, {"nodeId", "x"}, {"position", c.position}});
    EXPECT_EQ(member["sequence_order"], c.answered);
    EXPECT_EQ(member["storyline_id"], s);
    EXPECT_EQ(orders(s), c.after);
    ASSERT_TRUE(pool().execute("DELETE FROM storylines").has_value());
    // x is added afresh in each case, so the notes have to go as well as the storylines.
    ASSERT_TRUE(pool().execute("DELETE FROM nodes").has_value());
  }
}

TEST_F(Storylines, AddingAMemberAgainAnswersItsRowUnchanged) {
  const std::string s = storyline("S");
  members(s, {{"a", 0}, {"b", 1}});
  const Json again = ok("add_node_to_storyline", {{"storylineId", s}, {"nodeId", "b"}, {"position", 0}});
  // The id "m-b" shows that the existing row is answered. The requested position 0 is ignored, so
  // adding never moves a member.
  EXPECT_EQ(again, Json({{"id", "m-b"}, {"storyline_id", s}, {"node_id", "b"}, {"sequence_order", 1}}));
  EXPECT_EQ(orders(s), (Strings{"a:0", "b:1"}));
}

TEST_F(Storylines, AFailedAddRollsTheShiftBack) {
  const std::string s = storyline("S");
  members(s, {{"a", 0}, {"b", 1}});
  // Making room at 0 would move a to 1 and b to 2 before the unknown note breaks the foreign key;
  // the unchanged orders below show that none of it stays.
  EXPECT_EQ(err("add_node_to_storyline", {{"storylineId", s}, {"nodeId", "ghost"}, {"position", 0}}),
            "Database error: FOREIGN KEY constraint failed");
  EXPECT_EQ(orders(s), (Strings{"a:0", "b:1"}));
}

// The next order after the top of the i32 range does not exist.
TEST_F(Storylines, AddingAfterTheLargestOrderFailsClearly) {
  const std::string s = storyline("S");
  members(s, {{"a", 0}, {"b", 2147483647}});
  add_note({.id = "x"});
  // Both ways need 2147483648: null would give it to x, and position 1 would shift b onto it.
  for (const Json& position : {Json(nullptr), Json(1)}) {
    EXPECT_EQ(err("add_node_to_storyline", {{"storylineId", s}, {"nodeId", "x"}, {"position", position}}),
              "Storyline order is at its maximum (2147483647): reorder the storyline's notes first");
  }
  EXPECT_EQ(orders(s), (Strings{"a:0", "b:2147483647"}));
  // Renumbering brings b down to 1, so the next append gets 2.
  EXPECT_TRUE(ok("reorder_storyline_nodes", {{"storylineId", s}, {"nodeIds", {"a", "b"}}}).is_null());
  EXPECT_EQ(ok("add_node_to_storyline", {{"storylineId", s}, {"nodeId", "x"}})["sequence_order"], 2);
}

TEST_F(Storylines, RemovingClosesTheGapBehindTheMember) {
  static const struct {
    std::vector<std::pair<std::string, int>> before;
    const char* removed;
    // Each later member moves down by exactly one, so older gaps remain: removing b from 0, 2, 5
    // leaves c at 4, not 1.
    Strings after;
  } kCases[] = {
      {{{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}}, "b", {"a:0", "c:1", "d:2"}},
      {{{"a", 0}, {"b", 2}, {"c", 5}}, "b", {"a:0", "c:4"}},
      {{{"a", 0}, {"b", 2}, {"c", 5}}, "c", {"a:0", "b:2"}},
      {{{"a", 0}, {"b", 2}}, "stranger", {"a:0", "b:2"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.removed);
    const std::string s = storyline("S");
    members(s, c.before);
    // The note exists but is not a member, so this case covers a missing membership rather than a
    // missing note.
    add_note({.id = "stranger"});
    EXPECT_TRUE(ok("remove_node_from_storyline", {{"storylineId", s}, {"nodeId", c.removed}}).is_null());
    EXPECT_EQ(orders(s), c.after);
    ASSERT_TRUE(pool().execute("DELETE FROM storylines").has_value());
    ASSERT_TRUE(pool().execute("DELETE FROM nodes").has_value());
  }
  EXPECT_TRUE(ok("remove_node_from_storyline", {{"storylineId", "nope"}, {"nodeId", "a"}}).is_null());
}

TEST_F(Storylines, ReorderRenumbersInListOrderOrRollsBackWhole) {
  static const struct {
    std::vector<std::pair<std::string, int>> before;
    // A member's new order is its index in this list. A non-member still uses up an index, so c,
    // x, a gives a 2, and for a repeated id the last index wins.
    Strings list;
    bool ok;
    Strings after;
  } kCases[] = {
      {{{"a", 0}, {"b", 1}, {"c", 2}}, {"c", "a", "b"}, true, {"c:0", "a:1", "b:2"}},
      {{{"a", 0}, {"c", 1}}, {"c", "x", "a"}, true, {"c:0", "a:2"}},
      {{{"a", 0}, {"b", 1}}, {"a", "b", "a"}, true, {"b:1", "a:2"}},
      {{{"a", 0}, {"b", 1}, {"c", 2}}, {"c", "a"}, false, {"a:0", "b:1", "c:2"}},
      {{{"a", 0}, {"b", 1}}, {}, true, {"a:0", "b:1"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.list));
    const std::string s = storyline("S");
    members(s, c.before);
    const Json args = {{"storylineId", s}, {"nodeIds", c.list}};
    if (c.ok) {
      EXPECT_TRUE(ok("reorder_storyline_nodes", args).is_null());
    } else {
      // Leaving b out of c, a gives a the order 1, which b still holds. Orders are unique within a
      // storyline, so the whole reorder is undone, including c's move to 0.
      EXPECT_EQ(err("reorder_storyline_nodes", args),
                "Database error: UNIQUE constraint failed: storyline_nodes.storyline_id, storyline_nodes.sequence_order");
    }
    EXPECT_EQ(orders(s), c.after);
    ASSERT_TRUE(pool().execute("DELETE FROM storylines").has_value());
    ASSERT_TRUE(pool().execute("DELETE FROM nodes").has_value());
  }
}

TEST_F(Storylines, ASoftDeletedMemberKeepsItsPlaceUnlisted) {
  const std::string s = storyline("S");
  members(s, {{"a", 0}, {"b", 1}, {"c", 2}});
  ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = 1 WHERE id = 'b'").has_value());
  EXPECT_EQ(listed(s), (Strings{"a", "c"}));
  add_note({.id = "x"});
  // Positions count stored orders, hidden members included: 2 is the place of c, although c is
  // second in the visible list.
  EXPECT_EQ(ok("add_node_to_storyline", {{"storylineId", s}, {"nodeId", "x"}, {"position", 2}})["sequence_order"], 2);
  EXPECT_EQ(orders(s), (Strings{"a:0", "b:1", "x:2", "c:3"}));
  EXPECT_EQ(listed(s), (Strings{"a", "x", "c"}));
  // A list made from visible notes alone fails here, because a would get order 1, which the hidden
  // b still holds.
  EXPECT_FALSE(call("reorder_storyline_nodes", {{"storylineId", s}, {"nodeIds", {"c", "a"}}}).ok);
  EXPECT_EQ(orders(s), (Strings{"a:0", "b:1", "x:2", "c:3"}));
  // Since b kept its order, restoring the note puts it back between a and x with no renumbering.
  ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = NULL WHERE id = 'b'").has_value());
  EXPECT_EQ(listed(s), (Strings{"a", "b", "x", "c"}));
  EXPECT_EQ(listed("nope"), Strings{});
}

}  // namespace
}  // namespace kavex::testing
