// Stored and result records: strict row decoding on a real kavex.db, and their JSON texts.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "database/queries.hpp"
#include "database/records.hpp"
#include "support/test_db.hpp"

namespace kavex::database {
namespace {

using kavex::testing::DatabaseTest;

// Rows are written with raw SQL, which can store values the typed inserts could not, then read
// back through the row decoders. The fetch helpers return the whole result instead of asserting,
// because many tests expect an error and compare its text.
class Records : public DatabaseTest {
 protected:
  void run(const std::string& sql) {
    auto done = pool().execute_batch(sql);
    ASSERT_TRUE(done.has_value()) << done.error().display();
  }

  // Selects every column, including those the record has no field for, and returns rows in
  // insertion order, so the first row inserted is the first one decoded.
  DbResult<std::vector<Node>> nodes() { return pool().fetch_all("SELECT * FROM nodes ORDER BY rowid", node_from_row); }
  DbResult<std::vector<Edge>> edges() { return pool().fetch_all("SELECT * FROM edges ORDER BY rowid", edge_from_row); }
  DbResult<std::vector<Workspace>> workspaces() {
    return pool().fetch_all("SELECT * FROM workspaces ORDER BY rowid", workspace_from_row);
  }
  DbResult<std::vector<Storyline>> storylines() {
    return pool().fetch_all("SELECT * FROM storylines ORDER BY rowid", storyline_from_row);
  }
  DbResult<std::vector<StorylineNode>> members() {
    return pool().fetch_all("SELECT * FROM storyline_nodes ORDER BY rowid", storyline_node_from_row);
  }
  // The table already holds built-in themes, so the tests' own rows are picked by an id that
  // starts with t. A new test theme must follow that pattern to be seen.
  DbResult<std::vector<Theme>> user_themes() {
    return pool().fetch_all("SELECT * FROM themes WHERE id LIKE 't%' ORDER BY rowid", theme_from_row);
  }

  // A live note with every optional column NULL.
  void insert_plain_node(const std::string& id, const std::string& extra_columns = "",
                         const std::string& extra_values = "") {
    // The extra texts are pasted in as they are, so each must start with a comma and both must
    // list the same number of items. The two times differ, 100 and 101, so swapped columns show up
    // in the JSON.
    run("INSERT INTO nodes (id, title, node_type, canvas_x, canvas_y, width, height, z_index, is_collapsed,"
        " created_at, updated_at" + extra_columns + ") VALUES ('" + id +
        "', 'Plain', 'note', 0.0, 0.0, 200.0, 120.0, 0, 0, 100, 101" + extra_values + ")");
  }
};

// Turns every outcome into a string: the JSON of a single row, an error text or the wrong row
// count. A failed comparison then prints what went wrong, and tests can also expect the error text
// itself.
template <class T>
std::string only_json(const DbResult<std::vector<T>>& rows) {
  if (!rows) return "error: " + rows.error().display();
  if (rows->size() != 1) return "rows: " + std::to_string(rows->size());
  return to_json(rows->front());
}

TEST_F(Records, NodeIsWrittenWithEveryKeyInFieldOrder) {
  // The char(10) puts a real line break into the content, which must come out as an escaped \n.
  // The quotes in the title have to be escaped as well.
  run("INSERT INTO workspaces (id, name, created_at, updated_at) VALUES ('w1', 'Work', 1, 1);"
      "INSERT INTO nodes (id, title, file_path, markdown_content, node_type, canvas_x, canvas_y, width, height,"
      " z_index, color_theme, is_collapsed, tags, workspace_id, checksum, created_at, updated_at, deleted_at)"
      " VALUES ('n1', 'Say \"hi\"', '/v/a.md', '# A' || char(10) || 'line', 'note', 10.5, -3.25, 200.0, 120.0,"
      " 3, 'blue', 1, '[\"a\",\"b\"]', 'w1', 'abc', 1700000000, 1700000001, NULL)");
  // Key order is part of the expectation, since whole strings are compared. The tags stay a JSON
  // string with escaped quotes instead of becoming a nested array, and whole doubles keep their
  // decimal part, as in 200.0.
  EXPECT_EQ(only_json(nodes()),
            R"({"id":"n1","title":"Say \"hi\"","file_path":"/v/a.md","markdown_content":"# A\nline",)"
            R"("node_type":"note","canvas_x":10.5,"canvas_y":-3.25,"width":200.0,"height":120.0,"z_index":3,)"
            R"("color_theme":"blue","is_collapsed":true,"tags":"[\"a\",\"b\"]","workspace_id":"w1",)"
            R"("checksum":"abc","created_at":1700000000,"updated_at":1700000001,"deleted_at":null})");
}

TEST_F(Records, SoftDeletedNoteCarriesItsDeletionSecond) {
  // The deletion time is written as the stored number, not reduced to a flag.
  insert_plain_node("n1", ", deleted_at", ", 1700000123");
  EXPECT_EQ(only_json(nodes()),
            R"({"id":"n1","title":"Plain","file_path":null,"markdown_content":null,"node_type":"note",)"
            R"("canvas_x":0.0,"canvas_y":0.0,"width":200.0,"height":120.0,"z_index":0,"color_theme":null,)"
            R"("is_collapsed":false,"tags":null,"workspace_id":null,"checksum":null,"created_at":100,)"
            R"("updated_at":101,"deleted_at":1700000123})");
}

// The columns the record does not carry must neither stop the decoding nor reach the JSON.
TEST_F(Records, NodeRowWithFrameAndSyncHashDecodesWithoutThem) {
  run("INSERT INTO frames (id, created_at, updated_at) VALUES ('f1', 1, 1)");
  // Fills both columns with values, because a NULL in them could hide a decoder that stumbles over
  // their content.
  insert_plain_node("n1", ", frame_id, wikilink_synced_hash", ", 'f1', 'deadbeef'");
  EXPECT_EQ(only_json(nodes()),
            R"({"id":"n1","title":"Plain","file_path":null,"markdown_content":null,"node_type":"note",)"
            R"("canvas_x":0.0,"canvas_y":0.0,"width":200.0,"height":120.0,"z_index":0,"color_theme":null,)"
            R"("is_collapsed":false,"tags":null,"workspace_id":null,"checksum":null,"created_at":100,)"
            R"("updated_at":101,"deleted_at":null})");
}

TEST_F(Records, InfiniteWidthIsWrittenAsNull) {
  insert_plain_node("n1");
  // These literals are too large for a double, so SQLite stores plus and minus infinity. Both
  // decode as ordinary REAL values, but JSON has no number for infinity, so the writer uses null
  // for either sign.
  run("UPDATE nodes SET width = 9e999, height = -9e999");
  EXPECT_EQ(only_json(nodes()),
            R"({"id":"n1","title":"Plain","file_path":null,"markdown_content":null,"node_type":"note",)"
            R"("canvas_x":0.0,"canvas_y":0.0,"width":null,"height":null,"z_index":0,"color_theme":null,)"
            R"("is_collapsed":false,"tags":null,"workspace_id":null,"checksum":null,"created_at":100,)"
            R"("updated_at":101,"deleted_at":null})");
}

// SQLite column types only set an affinity: a value that cannot be converted is stored in its own
// class, such as the text 'left' in a REAL column. The decoder therefore has to check the class of
// each value and must not convert it silently.
TEST_F(Records, NodeFieldsDecodeStrictlyByStorageClass) {
  static constexpr struct {
    // Applied to a fresh plain note, so a case describes just the one change that matters. The
    // z_index cases sit on both sides of the 32-bit limits: 2147483647 passes and 2147483648
    // fails.
    const char* update;
    const char* error;  // empty: the row decodes
  } kCases[] = {
      {"UPDATE nodes SET z_index = 2147483648",
       "Database error: value 2147483648 of column \"z_index\" is out of range for a 32-bit integer"},
      {"UPDATE nodes SET z_index = -2147483649",
       "Database error: value -2147483649 of column \"z_index\" is out of range for a 32-bit integer"},
      {"UPDATE nodes SET z_index = -2147483648", ""},
      {"UPDATE nodes SET z_index = 2147483647", ""},
      // INTEGER affinity keeps a fractional value as REAL, and a REAL is not an integer.
      {"UPDATE nodes SET created_at = 1700000000.5",
       "Database error: mismatched types; column \"created_at\" holds REAL, expected INTEGER"},
      {"UPDATE nodes SET created_at = 1700000000.0", ""},  // stored as INTEGER by the affinity
      {"UPDATE nodes SET canvas_x = 'left'",
       "Database error: mismatched types; column \"canvas_x\" holds TEXT, expected REAL"},
      {"UPDATE nodes SET canvas_x = 5", ""},  // REAL affinity stores 5.0
      {"UPDATE nodes SET is_collapsed = 'yes'",
       "Database error: mismatched types; column \"is_collapsed\" holds TEXT, expected INTEGER"},
      {"UPDATE nodes SET tags = X'5B5D'", "Database error: mismatched types; column \"tags\" holds BLOB, expected TEXT"},
      {"UPDATE nodes SET title = CAST(X'C328' AS TEXT)", "Database error: invalid UTF-8 in column \"title\""},
      {"UPDATE nodes SET markdown_content = CAST(X'EDA080' AS TEXT)",
       "Database error: invalid UTF-8 in column \"markdown_content\""},
      {"UPDATE nodes SET width = 9e999", ""},
      // The first failing field is the one reported.
      {"UPDATE nodes SET title = X'41', deleted_at = 'x'",
       "Database error: mismatched types; column \"title\" holds BLOB, expected TEXT"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.update);
    // Starts over with a new row, since the id is reused and a bad value left from the previous
    // case would fail the next one too.
    run("DELETE FROM nodes");
    insert_plain_node("n1");
    run(c.update);
    auto rows = nodes();
    // An empty expected text marks a value that must be accepted. This only proves that the row
    // decodes, not which value comes out.
    if (*c.error == '\0') {
      ASSERT_TRUE(rows.has_value()) << rows.error().display();
      EXPECT_EQ(rows->size(), 1u);
    } else {
      ASSERT_FALSE(rows.has_value());
      // A value that cannot be decoded is reported under the same kind as a failed statement, so
      // the text is what tells the two apart.
      EXPECT_EQ(rows.error().kind, DbError::Kind::Sql);
      EXPECT_EQ(rows.error().display(), c.error);
    }
  }
}

// Adds what the table above does not check: the lowest allowed number arrives unchanged, neither
// wrapped nor clamped.
TEST_F(Records, SmallestZIndexDecodesToItsValue) {
  insert_plain_node("n1");
  run("UPDATE nodes SET z_index = -2147483648");
  auto rows = nodes();
  ASSERT_TRUE(rows.has_value()) << rows.error().display();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().z_index, INT32_MIN);
}

// A list read is all or nothing: the third row's fault fails the whole fetch.
TEST_F(Records, ThirdBadRowFailsTheWholeList) {
  insert_plain_node("n1");
  insert_plain_node("n2");
  insert_plain_node("n3");
  run("UPDATE nodes SET z_index = 2147483648 WHERE id = 'n3'");  // the highest z_index: read last
  // Two rows decode well before n3 fails, yet the caller gets the error alone and no partial list.
  auto all = get_all_nodes(pool());
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error().display(),
            "Database error: value 2147483648 of column \"z_index\" is out of range for a 32-bit integer");

  // The 3.5 cannot become an integer, so it stays REAL. As workspaces are read oldest first, w3
  // comes last, after two good rows.
  run("INSERT INTO workspaces (id, name, created_at, updated_at) VALUES ('w1', 'A', 1, 1), ('w2', 'B', 2, 2),"
      " ('w3', 'C', 3.5, 3)");
  auto spaces = get_all_workspaces(pool());
  ASSERT_FALSE(spaces.has_value());
  EXPECT_EQ(spaces.error().display(),
            "Database error: mismatched types; column \"created_at\" holds REAL, expected INTEGER");
}

// The three decoders share one rule: zero is false and anything else is true.
TEST_F(Records, FlagsAreTrueForAnyNonZeroInteger) {
  insert_plain_node("a");
  insert_plain_node("b");
  // One row in each table with a flag is enough, as the loop below overwrites the flags on every
  // pass.
  run("INSERT INTO workspaces (id, name, created_at, updated_at) VALUES ('w1', 'Work', 1, 1);"
      "INSERT INTO edges (id, source_node_id, target_node_id, link_type, weight, created_at)"
      " VALUES ('e1', 'a', 'b', 'related', 1.0, 5)");
  static constexpr struct {
    const char* stored;
    // The value 2 rules out a test for exactly 1, and -1 rules out a test for greater than zero.
    bool flag;
  } kCases[] = {{"0", false}, {"1", true}, {"2", true}, {"-1", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored);
    const std::string v = c.stored;
    // One batch sets the same number in all three tables, so the records can be compared with a
    // single expected flag.
    run("UPDATE nodes SET is_collapsed = " + v + "; UPDATE edges SET directed = " + v +
        "; UPDATE workspaces SET sync_enabled = " + v);
    auto n = nodes();
    auto e = edges();
    auto w = workspaces();
    ASSERT_TRUE(n && e && w);
    EXPECT_EQ(n->front().is_collapsed, c.flag);
    EXPECT_EQ(e->front().directed, c.flag);
    EXPECT_EQ(w->front().sync_enabled, c.flag);
  }
}

TEST_F(Records, EdgeIsWrittenWithEveryKeyInFieldOrder) {
  insert_plain_node("a");
  insert_plain_node("b");
  // The first edge leaves its optional columns NULL and the second fills them, so both forms of
  // each are seen. The direction flag also takes both values.
  run("INSERT INTO storylines (id, title, created_at, updated_at) VALUES ('s1', 'Plot', 1, 1);"
      "INSERT INTO edges (id, source_node_id, target_node_id, label, link_type, weight, color, storyline_id,"
      " created_at, directed) VALUES ('e1', 'a', 'b', NULL, 'related', 1.0, NULL, NULL, 5, 1),"
      " ('e2', 'b', 'a', 'see also', 'cites', 0.5, '#f00', 's1', 6, 0)");
  auto rows = edges();
  ASSERT_TRUE(rows.has_value()) << rows.error().display();
  // A list becomes a JSON array in row order, with no spaces between its parts.
  EXPECT_EQ(to_json(*rows),
            R"([{"id":"e1","source_node_id":"a","target_node_id":"b","label":null,"link_type":"related",)"
            R"("weight":1.0,"color":null,"storyline_id":null,"created_at":5,"directed":true},)"
            R"({"id":"e2","source_node_id":"b","target_node_id":"a","label":"see also","link_type":"cites",)"
            R"("weight":0.5,"color":"#f00","storyline_id":"s1","created_at":6,"directed":false}])");
}

TEST_F(Records, WorkspaceJsonShowsVaultAndSyncFlag) {
  // Here sync_enabled is stored as 0 and 1 but must be written as false and true, unlike the
  // number kept for is_builtin in themes.
  run("INSERT INTO workspaces (id, name, color, vault_path, sync_enabled, created_at, updated_at) VALUES"
      " ('w1', 'Work', NULL, NULL, 0, 1, 2), ('w2', 'Vault', '#0a0', '/home/u/Notes', 1, 3, 4)");
  auto rows = workspaces();
  ASSERT_TRUE(rows.has_value()) << rows.error().display();
  EXPECT_EQ(to_json(*rows),
            R"([{"id":"w1","name":"Work","color":null,"vault_path":null,"sync_enabled":false,)"
            R"("created_at":1,"updated_at":2},)"
            R"({"id":"w2","name":"Vault","color":"#0a0","vault_path":"/home/u/Notes","sync_enabled":true,)"
            R"("created_at":3,"updated_at":4}])");
}

// The interface compares is_builtin with the numbers 1 and 0; true or false would never match.
TEST_F(Records, ThemeIsBuiltinIsWrittenAsANumber) {
  // The second theme's yaml_content contains quotes, which must be escaped in the JSON.
  run("INSERT INTO themes (id, name, display_name, yaml_content, is_builtin, workspace_id, created_at, updated_at)"
      " VALUES ('t1', 'zz-built', 'Built', 'name: zz-built', 1, NULL, 1, 2),"
      " ('t2', 'zz-user', 'User', 'a: \"b\"', 0, NULL, 3, 4)");
  auto rows = user_themes();
  ASSERT_TRUE(rows.has_value()) << rows.error().display();
  EXPECT_EQ(to_json(*rows),
            R"([{"id":"t1","name":"zz-built","display_name":"Built","yaml_content":"name: zz-built",)"
            R"("is_builtin":1,"workspace_id":null,"created_at":1,"updated_at":2},)"
            R"({"id":"t2","name":"zz-user","display_name":"User","yaml_content":"a: \"b\"",)"
            R"("is_builtin":0,"workspace_id":null,"created_at":3,"updated_at":4}])");

  // Because the field is kept as a 32-bit number, it is range-checked: 2147483648 is one above the
  // limit. The bad t2 fails the whole fetch, although t1 is still fine.
  run("UPDATE themes SET is_builtin = 2147483648 WHERE id = 't2'");
  auto bad = user_themes();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(),
            "Database error: value 2147483648 of column \"is_builtin\" is out of range for a 32-bit integer");
}

// The column exists in the table but has no field in the record, so its value may not influence
// the result in any way.
TEST_F(Records, StorylineSortOrderNeitherDecodesNorShows) {
  run("INSERT INTO storylines (id, title, description, color, workspace_id, created_at, updated_at, sort_order)"
      " VALUES ('s1', 'Plot', NULL, NULL, NULL, 7, 8, 3)");
  auto with_order = storylines();
  // The same row is read once with 3 and once with NULL. A decoder that touched the column would
  // either fail on one of them or return two different records.
  run("UPDATE storylines SET sort_order = NULL");
  auto without_order = storylines();
  ASSERT_TRUE(with_order && without_order);
  // Comparing the records covers the decoding; the JSON checks after it cover the written text.
  EXPECT_EQ(*with_order, *without_order);
  EXPECT_EQ(only_json(with_order),
            R"({"id":"s1","title":"Plot","description":null,"color":null,"workspace_id":null,)"
            R"("created_at":7,"updated_at":8})");
  EXPECT_EQ(only_json(without_order), only_json(with_order));
}

TEST_F(Records, MembershipOrderIsASigned32BitInteger) {
  insert_plain_node("a");
  // A negative position is valid and must keep its sign. The note and the storyline are stored
  // before the membership that joins them.
  run("INSERT INTO storylines (id, title, created_at, updated_at) VALUES ('s1', 'Plot', 1, 1);"
      "INSERT INTO storyline_nodes (id, storyline_id, node_id, sequence_order) VALUES ('m1', 's1', 'a', -4)");
  EXPECT_EQ(only_json(members()), R"({"id":"m1","storyline_id":"s1","node_id":"a","sequence_order":-4})");

  run("UPDATE storyline_nodes SET sequence_order = 2147483648");
  // The leading "error: " comes from only_json, and "Database error: " after it belongs to the
  // error's own text.
  EXPECT_EQ(only_json(members()),
            "error: Database error: value 2147483648 of column \"sequence_order\" is out of range for a 32-bit "
            "integer");
}

// Needs no database: the records are built in memory, so this covers only how they are written.
// That includes result types which are not read from a table.
TEST(RecordsJson, ResultRecordsAndShapes) {
  // Only some fields are set; the others show their defaults in the JSON, with null for the
  // optional ones, 0.0 for the position and false for the collapsed flag.
  Node node;
  node.id = "n1";
  node.title = "A";
  node.node_type = "note";
  node.width = 200.0;
  node.height = 120.0;
  node.created_at = 1;
  node.updated_at = 2;
  // Used twice, for the note on its own and inside the import result, so a nested note must be
  // written exactly like a single one.
  const std::string node_json =
      R"({"id":"n1","title":"A","file_path":null,"markdown_content":null,"node_type":"note","canvas_x":0.0,)"
      R"("canvas_y":0.0,"width":200.0,"height":120.0,"z_index":0,"color_theme":null,"is_collapsed":false,)"
      R"("tags":null,"workspace_id":null,"checksum":null,"created_at":1,"updated_at":2,"deleted_at":null})";

  const struct {
    const char* what;
    // Both strings are made while the table is being built, so the loop below has nothing left to
    // do but compare them. The cases also fix how absence looks: a missing value is null, while an
    // empty list is [].
    std::string actual;
    std::string expected;
  } kCases[] = {
      {"empty file with its checksum",
       to_json(FileWithChecksum{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}),
       R"({"content":"","checksum":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"})"},
      {"import of a folder without notes", to_json(ImportVaultResult{}), R"({"nodes":[],"skipped":[]})"},
      {"import with a note and a skipped file",
       to_json(ImportVaultResult{{node}, {{"/v/bad.md", "IO error: Permission denied"}}}),
       R"({"nodes":[)" + node_json + R"(],"skipped":[{"path":"/v/bad.md","reason":"IO error: Permission denied"}]})"},
      {"title change without file or links", to_json(TitleUpdateResult{}),
       R"({"filePath":null,"relinked":[],"left":[],"content":null,"checksum":null})"},
      {"title change with rename and relink",
       to_json(TitleUpdateResult{"/v/New.md", {{"n2", "See [[New]]\n"}, {"n3", "[[New]]"}}}),
       R"({"filePath":"/v/New.md","relinked":[{"id":"n2","content":"See [[New]]\n"},)"
       R"({"id":"n3","content":"[[New]]"}],"left":[],"content":null,"checksum":null})"},
      {"title change with links left and the title in the file",
       to_json(TitleUpdateResult{std::nullopt, {}, {{"n4", "Links \"here\""}}, "---\ntitle: New\n---\n", "ab12"}),
       R"({"filePath":null,"relinked":[],"left":[{"id":"n4","title":"Links \"here\""}],)"
       R"("content":"---\ntitle: New\n---\n","checksum":"ab12"})"},
      {"no storyline", to_json(std::optional<Storyline>{}), "null"},
      {"one storyline", to_json(std::optional<Storyline>(Storyline{"s1", "P", "d", "#fff", "w1", 1, 2})),
       R"({"id":"s1","title":"P","description":"d","color":"#fff","workspace_id":"w1","created_at":1,"updated_at":2})"},
      {"no edges", to_json(std::vector<Edge>{}), "[]"},
      {"two memberships", to_json(std::vector<StorylineNode>{{"m1", "s1", "a", 0}, {"m2", "s1", "b", 1}}),
       R"([{"id":"m1","storyline_id":"s1","node_id":"a","sequence_order":0},)"
       R"({"id":"m2","storyline_id":"s1","node_id":"b","sequence_order":1}])"},
      {"a note", to_json(node), node_json},
  };
  for (const auto& c : kCases) {
    // Names the failing case, as the table holds many different record types and the texts alone
    // can be hard to place.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.actual, c.expected);
  }
}

}  // namespace
}  // namespace kavex::database
