// Note reads and one-column updates through the router, on a real kavex.db.

#include <gtest/gtest.h>

#include <cmath>

#include "core/time.hpp"
#include "nodes/graph_fixture.hpp"
#include "nodes/nodes.hpp"

namespace kavex::testing {
namespace {

using NodeUpdates = Graph;

// Creation time only breaks ties in z_index: "first" has the later created_at of 9 but leads with
// z_index 0, and "early" (1) precedes "late" (5) within z_index 1.
TEST_F(NodeUpdates, GetNodesListsLiveNotesOfEveryWorkspaceByZThenCreation) {
  EXPECT_EQ(call("get_nodes", Json::object()).json, "[]");
  add_workspace("w1");
  add_workspace("w2");
  add_note({.id = "late", .workspace_id = "w1", .z_index = 1, .created_at = 5});
  add_note({.id = "first", .z_index = 0, .created_at = 9});
  add_note({.id = "early", .workspace_id = "w2", .z_index = 1, .created_at = 1});
  add_note({.id = "gone", .z_index = 0, .created_at = 1});
  ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = 7 WHERE id = 'gone'").has_value());
  std::vector<std::string> ids;
  for (const auto& n : ok("get_nodes", Json::object())) ids.push_back(n["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"first", "early", "late"}));
  // A deleted note and an unknown id answer alike: the call succeeds with null.
  EXPECT_EQ(ok("get_node", {{"id", "gone"}}), Json());
  EXPECT_EQ(ok("get_node", {{"id", "nobody"}}), Json());
}

TEST_F(NodeUpdates, AnswersANoteWithEveryKeyInOrder) {
  add_note({.id = "n", .title = "T"});
  ASSERT_TRUE(ok("update_node_tags", {{"id", "n"}, {"tags", {"a"}}}).is_null());
  // The raw text is compared because parsing it into a Json would sort the keys and hide their
  // order.
  const std::string json = call("get_node", {{"id", "n"}}).json;
  // The tag update set this to the current time, so the expected text takes it from the row. The
  // tags column holds JSON text, which is why it appears as an escaped string and not as an array.
  const std::int64_t updated = row("n")->updated_at;
  EXPECT_EQ(json, R"({"id":"n","title":"T","file_path":null,"markdown_content":"text","node_type":"note",)"
                  R"("canvas_x":0.0,"canvas_y":0.0,"width":200.0,"height":120.0,"z_index":0,"color_theme":null,)"
                  R"("is_collapsed":false,"tags":"[\"a\"]","workspace_id":null,"checksum":null,"created_at":100,)"
                  R"("updated_at":)" + std::to_string(updated) + R"(,"deleted_at":null})");
}

// Each case runs its command three times: on a live note, on an unknown id and on a deleted note.
// The table also pins that whole numbers are stored as reals, that sizes may be zero or negative,
// that a missing color clears it just as null does while "" is kept, and that a checksum is stored
// as sent, without being compared with the content.
TEST_F(NodeUpdates, EachUpdateWritesItsColumnsAndUpdatedAt) {
  add_workspace("w");
  static const struct {
    const char* command;
    const char* args;  // without "id"
    const char* check;  // a SQL expression over the row
    const char* expected;
  } kCases[] = {
      {"update_node_position", R"({"x":10,"y":-2.5})", "typeof(canvas_x) || ' ' || canvas_x || ' ' || canvas_y",
       "real 10.0 -2.5"},
      {"update_node_size", R"({"width":0,"height":-12.5})", "width || ' ' || height", "0.0 -12.5"},
      {"update_node_color", R"({"color":"teal"})", "color_theme", "teal"},
      {"update_node_color", R"({"color":""})", "'[' || color_theme || ']'", "[]"},
      {"update_node_color", R"({"color":null})", "coalesce(color_theme, 'NULL')", "NULL"},
      {"update_node_color", R"({})", "coalesce(color_theme, 'NULL')", "NULL"},
      {"update_node_workspace", R"({"workspaceId":"w"})", "workspace_id", "w"},
      {"update_node_workspace", R"({"workspaceId":null})", "coalesce(workspace_id, 'NULL')", "NULL"},
      {"update_node_content_from_file", R"({"content":"new","checksum":"not-the-hash"})",
       "markdown_content || ' ' || checksum", "new not-the-hash"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    add_note({.id = "n", .created_at = 3});
    Json args = Json::parse(c.args);
    args["id"] = "n";
    // Taken before the call and in whole seconds, so the update may land in the same second; hence
    // the check is "not earlier" and not "later".
    const std::int64_t before = core::unix_seconds_now();
    EXPECT_TRUE(ok(c.command, args).is_null());
    EXPECT_EQ(text_of(std::string("SELECT ") + c.check + " FROM nodes WHERE id = ?", "n"), c.expected);
    EXPECT_GE(row("n")->updated_at, before);
    // An unknown id is no error and a deleted note is written but stays deleted.
    args["id"] = "nobody";
    EXPECT_TRUE(ok(c.command, args).is_null());
    // Setting updated_at back to 3 lets the last check prove that the second write reached the
    // deleted row.
    ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = 5, updated_at = 3 WHERE id = 'n'").has_value());
    args["id"] = "n";
    EXPECT_TRUE(ok(c.command, args).is_null());
    EXPECT_EQ(row("n")->deleted_at, 5);
    EXPECT_GE(row("n")->updated_at, before);
    // The next case inserts "n" again, which needs the id to be free.
    ASSERT_TRUE(pool().execute("DELETE FROM nodes").has_value());
  }
}

TEST_F(NodeUpdates, RejectsIllTypedArgumentsBeforeTheBody) {
  add_note({.id = "n"});
  EXPECT_EQ(err("update_node_position", {{"id", "n"}, {"x", "10"}, {"y", 1}}),
            "invalid args `x` for command `update_node_position`: invalid type: string \"10\", expected f64");
  // Still the time add_note gave it, so the failed call wrote nothing.
  EXPECT_EQ(row("n")->updated_at, 100);
}

// The places of many notes in one call: what an import's placement or a layout stores.
TEST_F(NodeUpdates, PositionsOfManyNotesGoInOneCall) {
  add_note({.id = "a", .created_at = 3});
  add_note({.id = "b", .created_at = 3});
  add_note({.id = "gone", .created_at = 3});
  ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = 5, updated_at = 3 WHERE id = 'gone'").has_value());
  const std::int64_t before = core::unix_seconds_now();
  // Fields are matched by name: the second entry for "a" lists y before x and still ends up as 5,
  // 6. Four entries meet a row, the two for "a", one for "b" and one for the deleted note, so the
  // answer is 4 out of 5.
  const Json positions = Json::parse(R"([{"id":"a","x":1,"y":2},{"id":"nobody","x":7,"y":7},{"id":"b","x":-2.5,"y":0},
                                         {"y":6,"x":5,"id":"a"},{"id":"gone","x":9,"y":9}])");
  // The unknown id is not counted; "a" twice is; a later entry for one note wins.
  EXPECT_EQ(ok("update_node_positions", {{"positions", positions}}), Json(4));
  const char* kPlace = "SELECT canvas_x || ' ' || canvas_y FROM nodes WHERE id = ?";
  EXPECT_EQ(text_of(kPlace, "a"), "5.0 6.0");
  EXPECT_EQ(text_of(kPlace, "b"), "-2.5 0.0");
  EXPECT_EQ(text_of(kPlace, "gone"), "9.0 9.0");
  EXPECT_EQ(row("gone")->deleted_at, 5);
  for (const char* id : {"a", "b", "gone"}) EXPECT_GE(row(id)->updated_at, before) << id;
  // An empty list is a valid call that moves nothing, not an error.
  EXPECT_EQ(ok("update_node_positions", {{"positions", Json::array()}}), Json(0));
  EXPECT_EQ(ok("update_node_positions", {{"positions", Json::parse(R"([{"id":"nobody","x":1,"y":1}])")}}), Json(0));
}

// Entry numbers in the messages count from 0, so "entry 1" is the second one. The valid entry for
// "a" comes first on purpose: if entries were stored as they were read, its canvas_x would already
// be 50 when the bad one is met.
TEST_F(NodeUpdates, ABadPositionEntryFailsTheCallAndStoresNothing) {
  static const struct {
    const char* positions;  // "a" comes first in each, well formed
    const char* error;
  } kCases[] = {
      {R"([{"id":"a","x":50,"y":50},{"id":"b","x":"1","y":2}])",
       "invalid args `positions` for command `update_node_positions`: entry 1: invalid type: string \"1\", expected f64"},
      {R"([{"id":"a","x":50,"y":50},{"id":"b","x":1}])",
       "invalid args `positions` for command `update_node_positions`: entry 1: missing field `y`"},
      {R"([{"id":"a","x":50,"y":50},{"id":null,"x":1,"y":2}])",
       "invalid args `positions` for command `update_node_positions`: entry 1: invalid type: null, expected a string"},
      {R"([{"id":"a","x":50,"y":50},7])",
       "invalid args `positions` for command `update_node_positions`: entry 1: invalid type: integer `7`, expected "
       "struct NodePosition"},
      {R"({"id":"a","x":50,"y":50})",
       "invalid args `positions` for command `update_node_positions`: invalid type: map, expected a sequence"},
  };
  add_note({.id = "a"});
  add_note({.id = "b"});
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.positions);
    EXPECT_EQ(err("update_node_positions", {{"positions", Json::parse(c.positions)}}), c.error);
    // "0.0 100" is the untouched row: the starting canvas_x and the updated_at from add_note.
    EXPECT_EQ(text_of("SELECT canvas_x || ' ' || updated_at FROM nodes WHERE id = ?", "a"), "0.0 100");
  }
  // A missing key has its own message, unlike a value of the wrong type.
  EXPECT_EQ(err("update_node_positions", Json::object()),
            "invalid args `positions` for command `update_node_positions`: command update_node_positions missing "
            "required key positions");

  // JSON cannot carry a non-finite number; a caller inside the program can, and is refused whole.
  auto refused = nodes::update_node_positions(pool(), {{"a", 50, 50}, {"b", std::nan(""), 0}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "Invalid position for note b: coordinates must be finite numbers");
  EXPECT_EQ(text_of("SELECT canvas_x || ' ' || updated_at FROM nodes WHERE id = ?", "a"), "0.0 100");

  // A row the database refuses midway rolls back the rows written before it.
  ASSERT_TRUE(pool()
                  .execute_batch("CREATE TRIGGER refuse_b BEFORE UPDATE OF canvas_x ON nodes WHEN NEW.id = 'b' "
                                 "BEGIN SELECT RAISE(ABORT, 'b is held'); END")
                  .has_value());
  // Both entries are well formed, so the failure comes from the trigger after "a" has been
  // updated. Only a transaction around the whole list can bring "a" back to its old place and
  // time.
  EXPECT_EQ(err("update_node_positions", {{"positions", Json::parse(R"([{"id":"a","x":50,"y":50},{"id":"b","x":1,"y":2}])")}}),
            "Database error: b is held");
  EXPECT_EQ(text_of("SELECT canvas_x || ' ' || updated_at FROM nodes WHERE id = ?", "a"), "0.0 100");
}

// SQLite enforces foreign keys per connection, so this also fails if the pool hands out a
// connection with the setting off.
TEST_F(NodeUpdates, UnknownWorkspaceFailsOnTheForeignKeyAndKeepsTheOldOne) {
  add_workspace("w");
  add_note({.id = "n", .workspace_id = "w"});
  EXPECT_EQ(err("update_node_workspace", {{"id", "n"}, {"workspaceId", "nowhere"}}),
            "Database error: FOREIGN KEY constraint failed");
  EXPECT_EQ(row("n")->workspace_id, "w");
}

// The stored text keeps order, duplicates and empty tags. Slashes and UTF-8 stay as they are;
// quotes, backslashes and control characters are escaped, in short form where JSON has one, and
// byte 7f is written raw. That byte sits in an ordinary literal between the raw ones because a raw
// string would not process the escape.
TEST_F(NodeUpdates, TagsAreStoredAsCompactJsonText) {
  static const struct {
    std::vector<std::string> tags;
    const char* stored;
  } kCases[] = {
      {{}, "[]"},
      {{"a", "b"}, R"(["a","b"])"},
      {{"b", "a", "a", ""}, R"(["b","a","a",""])"},
      {{"say \"hi\"", "back\\slash", "a/b"}, R"(["say \"hi\"","back\\slash","a/b"])"},
      {{"caf\xc3\xa9", "\xe6\x97\xa5"}, "[\"caf\xc3\xa9\",\"\xe6\x97\xa5\"]"},
      {{"\b\f\n\r\t", std::string("\x01\x1f\x7f", 3)}, R"(["\b\f\n\r\t","\u0001\u001f)" "\x7f" R"("])"},
  };
  add_note({.id = "n"});
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored);
    EXPECT_TRUE(ok("update_node_tags", {{"id", "n"}, {"tags", c.tags}}).is_null());
    EXPECT_EQ(row("n")->tags, c.stored);
    EXPECT_EQ(Json::parse(*row("n")->tags), Json(c.tags));  // and it reads back as the same list
  }
}

// The text has just enough digits to read back as the same double, so 1.0 / 3 stops after sixteen.
// Very large and very small values are written out in full, as 1e20 and 1e-7 show.
TEST_F(NodeUpdates, SizeLinesUseTheShortestDecimalWithoutExponent) {
  static const struct {
    double value;
    const char* text;
  } kCases[] = {
      {200.0, "200"}, {0.0, "0"}, {-12.5, "-12.5"}, {0.1, "0.1"}, {1e20, "100000000000000000000"},
      {1.0 / 3, "0.3333333333333333"}, {1e-7, "0.0000001"},
  };
  for (const auto& c : kCases) EXPECT_EQ(nodes::shortest_decimal(c.value), c.text);

  add_note({.id = "n"});
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(ok("update_node_size", {{"id", "n"}, {"width", 200}, {"height", 1e20}}).is_null());
  // The whole output is compared, so another line printed to stdout during the call would fail the
  // test. Both sizes go through the same decimal form as above: 200 has no ".0" and 1e20 no
  // exponent.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[update_node_size] id=n, width=200, height=100000000000000000000\n[update_node_size] Success for n\n");
}

TEST_F(NodeUpdates, FilePathPassesTheVaultGuardAndClearsTheChecksum) {
  const auto vault = dir_ / "vault";
  write_file(vault / "a.md", "a");
  write_file(dir_ / "outside.md", "o");
  add_workspace("w", vault);
  // No old.md is ever written to disk; the row is inserted directly, so the guard doesn't see this
  // path.
  add_note({.id = "n", .file_path = (vault / "old.md").string()});
  // Holds a.md so that moving "n" there passes the guard and then meets the unique index.
  add_note({.id = "other", .file_path = (vault / "a.md").string()});
  ASSERT_TRUE(pool().execute("UPDATE nodes SET checksum = 'c' WHERE id = 'n'").has_value());

  // Refusals keep the old path and checksum.
  EXPECT_EQ(err("update_node_file_path", {{"id", "n"}, {"filePath", (dir_ / "outside.md").string()}}),
            "Access denied: path is not within any workspace vault");
  EXPECT_EQ(err("update_node_file_path", {{"id", "n"}, {"filePath", (vault / "missing.md").string()}}),
            "Invalid path: No such file or directory");
  EXPECT_EQ(err("update_node_file_path", {{"id", "n"}, {"filePath", (vault / "a.md").string()}}),
            "Database error: UNIQUE constraint failed: nodes.file_path");
  // Checked after all three refusals, the last of which comes from the database and not from the
  // guard.
  EXPECT_EQ(row("n")->file_path, (vault / "old.md").string());
  EXPECT_EQ(row("n")->checksum, "c");

  // Stored as spelled, not canonicalised.
  const std::string spelled = (vault / "." / "b.md").string();
  write_file(vault / "b.md", "b");
  EXPECT_TRUE(ok("update_node_file_path", {{"id", "n"}, {"filePath", spelled}}).is_null());
  EXPECT_EQ(row("n")->file_path, spelled);
  // The old checksum belonged to the former file, so a new path clears it.
  EXPECT_EQ(row("n")->checksum, std::nullopt);
  // Only the binding changes: the file holds "b", but the note keeps its own text.
  EXPECT_EQ(row("n")->markdown_content, "text");

  // A dropped file outside every vault is admitted.
  workspaces::allow_dropped_paths({(dir_ / "outside.md").string()});
  // The same path was refused above; allowing it as dropped is what changes the answer.
  EXPECT_TRUE(ok("update_node_file_path", {{"id", "n"}, {"filePath", (dir_ / "outside.md").string()}}).is_null());

  // Null, an empty string and a missing key all unbind the note, without a path for the guard to
  // check.
  for (const Json& none : {Json::object({{"filePath", nullptr}}), Json::object({{"filePath", ""}}), Json::object()}) {
    // Set again on each pass because the call before cleared it; its return to null shows that
    // this call wrote the row.
    ASSERT_TRUE(pool().execute("UPDATE nodes SET checksum = 'c' WHERE id = 'n'").has_value());
    Json args = none;
    args["id"] = "n";
    EXPECT_TRUE(ok("update_node_file_path", args).is_null());
    EXPECT_EQ(row("n")->file_path, std::nullopt);
    EXPECT_EQ(row("n")->checksum, std::nullopt);
  }
}

}  // namespace
}  // namespace kavex::testing
