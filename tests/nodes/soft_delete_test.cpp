// Soft deletion and restore through the router: the row's deleted_at, and the note file moved
// into the vault folder's ".kavex-trash" and back, on real files.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/checksum.hpp"
#include "nodes/graph_fixture.hpp"

namespace kavex::testing {
namespace {

namespace fs = std::filesystem;

// Each test prepares rows and real files, runs a command through ok or err, which give its result
// or its error text, and then compares two things that must agree: the row's deleted_at and where
// the file lies. The trash is a ".kavex-trash" folder beside the note's own file, so one vault can
// hold several. Tests that need a deleted note without a moved file set deleted_at by SQL instead
// of calling a delete command.
class SoftDelete : public Graph {
 protected:
  void SetUp() override {
    Graph::SetUp();
    vault_ = dir_ / "vault";
    fs::create_directories(vault_);
    add_workspace("w", vault_);
  }
  // A note of the workspace with a file of `bytes` at `rel` in the vault.
  std::string note_with_file(const std::string& id, const std::string& rel, const std::string& bytes) {
    write_file(vault_ / rel, bytes);
    return add_note({.id = id, .file_path = (vault_ / rel).string(), .workspace_id = "w"});
  }
  // Reads the row whether or not it is deleted, in the form restore_node takes as its node. The
  // row must exist, as the result is dereferenced unchecked.
  Json record(const std::string& id) { return Json::parse(database::to_json(*row(id))); }
  // The row's checksum: that of `text`, as a save or an import of it stores.
  void set_checksum(const std::string& id, const std::string& text) {
    ASSERT_TRUE(pool().execute("UPDATE nodes SET checksum = ? WHERE id = ?", core::content_checksum(text), id).has_value());
  }

  fs::path vault_;
};

// The length is given because the literal alone would end at its zero byte, after 5 bytes. The 20
// are the 19 written bytes and the literal's closing zero.
const std::string kBytes("# A\r\n\0binary\xff tail\n", 20);

TEST_F(SoftDelete, RoundTripMovesTheFileIntoTheTrashAndBackByteIdentical) {
  note_with_file("a", "sub/a.md", kBytes);
  const Json before = record("a");
  EXPECT_TRUE(ok("delete_node", {{"id", "a"}}).is_null());
  EXPECT_FALSE(fs::exists(vault_ / "sub/a.md"));
  EXPECT_EQ(read_file(vault_ / "sub/.kavex-trash/a.md"), kBytes);
  // get_node hides a deleted note, while the row helper still reads it; that is how the mark can
  // be checked.
  EXPECT_TRUE(ok("get_node", {{"id", "a"}}).is_null());
  ASSERT_TRUE(row("a")->deleted_at.has_value());
  EXPECT_EQ(row("a")->file_path, (vault_ / "sub/a.md").string());  // still the place, not the trash

  // The record the caller kept; only its id and file_path count.
  Json kept = before;
  kept["title"] = "changed";
  kept["canvas_x"] = 999;
  EXPECT_TRUE(ok("restore_node", {{"node", kept}}).is_null());
  EXPECT_EQ(read_file(vault_ / "sub/a.md"), kBytes);
  EXPECT_FALSE(fs::exists(vault_ / "sub/.kavex-trash/a.md"));
  // The whole record is compared, so the round trip may leave no trace in any field, and the
  // changed title and canvas_x above must not have reached the row.
  EXPECT_EQ(record("a"), before);
}

TEST_F(SoftDelete, NotesWithoutAFileOrWithAMissingFileOnlyChangeTheMark) {
  add_note({.id = "bare"});
  // The path lies inside the vault but no file is ever written there, so the delete has nothing to
  // move and must not fail for it.
  add_note({.id = "lost", .file_path = (vault_ / "lost.md").string(), .workspace_id = "w"});
  for (const char* id : {"bare", "lost"}) {
    SCOPED_TRACE(id);
    const Json kept = record(id);
    EXPECT_TRUE(ok("delete_node", {{"id", id}}).is_null());
    EXPECT_TRUE(row(id)->deleted_at.has_value());
    EXPECT_TRUE(ok("restore_node", {{"node", kept}}).is_null());
    EXPECT_FALSE(row(id)->deleted_at.has_value());
  }
  EXPECT_FALSE(fs::exists(vault_ / ".kavex-trash"));
  // An unknown id is no error; a deleted note gets a new time and nothing moves.
  EXPECT_TRUE(ok("delete_node", {{"id", "nobody"}}).is_null());
  // A mark of 1 is far below any current time, so a larger value afterwards proves that the second
  // delete wrote a new one.
  ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = 1 WHERE id = 'bare'").has_value());
  EXPECT_TRUE(ok("delete_node", {{"id", "bare"}}).is_null());
  EXPECT_GT(*row("bare")->deleted_at, 1);
}

// A row may name any file; deleting the note must not carry off a file outside every vault.
TEST_F(SoftDelete, MovesOnlyFilesInsideAVaultOrDropped) {
  const fs::path home = dir_ / "home";
  write_file(home / ".bashrc", "keep me");
  write_file(home / "dropped.md", "dropped");
  add_note({.id = "dot", .file_path = (home / ".bashrc").string()});
  add_note({.id = "drop", .file_path = (home / "dropped.md").string()});
  note_with_file("in", "in.md", "in");
  // Of the two files in home only dropped.md is allowed here. Both notes can be deleted, but only
  // the allowed file may move; .bashrc stays although its note is marked.
  workspaces::allow_dropped_paths({(home / "dropped.md").string()});

  EXPECT_TRUE(ok("delete_node", {{"id", "dot"}}).is_null());
  EXPECT_EQ(read_file(home / ".bashrc"), "keep me");
  EXPECT_FALSE(fs::exists(home / ".kavex-trash"));
  EXPECT_TRUE(row("dot")->deleted_at.has_value());

  EXPECT_EQ(ok("delete_nodes", {{"ids", {"drop", "in"}}}), Json({"drop", "in"}));
  EXPECT_EQ(read_file(home / ".kavex-trash/dropped.md"), "dropped");
  EXPECT_EQ(read_file(vault_ / ".kavex-trash/in.md"), "in");

  // Dropped but outside every vault: the restore refuses, the file stays in the trash.
  EXPECT_EQ(err("restore_node", {{"node", record("drop")}}), "Access denied: path is not within any workspace vault");
  EXPECT_TRUE(fs::exists(home / ".kavex-trash/dropped.md"));
  EXPECT_TRUE(row("drop")->deleted_at.has_value());
}

// Used to reach a note's file from any vault: deleting a note of "w" moved a file of another
// workspace's vault into that vault's trash, and restore_nodes_with_files revived notes from any
// path that existed, a file outside every vault or a link out of the vault included.
TEST_F(SoftDelete, ANotesFileIsReachedOnlyFromItsWorkspacesVault) {
  const fs::path other = dir_ / "other";
  add_workspace("v", other);
  write_file(other / "b.md", "b");
  write_file(other / "c.md", "c");
  // The note belongs to "w" but its file lies in the vault of "v". Being inside some vault is not
  // enough: the delete marks the note and leaves the file.
  add_note({.id = "b", .file_path = (other / "b.md").string(), .workspace_id = "w"});
  add_note({.id = "c", .file_path = (other / "c.md").string(), .workspace_id = "w"});
  EXPECT_TRUE(ok("delete_node", {{"id", "b"}}).is_null());
  EXPECT_EQ(ok("delete_nodes", {{"ids", Json::array({"c"})}}), Json::array({"c"}));
  EXPECT_EQ(read_file(other / "b.md"), "b");
  EXPECT_EQ(read_file(other / "c.md"), "c");
  EXPECT_FALSE(fs::exists(other / ".kavex-trash"));

  write_file(dir_ / "out/x.md", "x");
  fs::create_symlink(dir_ / "out/x.md", vault_ / "link.md");
  add_note({.id = "x", .file_path = (dir_ / "out/x.md").string(), .workspace_id = "w"});
  add_note({.id = "l", .file_path = (vault_ / "link.md").string(), .workspace_id = "w"});
  // With b and c marked by the deletes above, four deleted notes of "w" now have a path where
  // something exists. The count of 0 below therefore comes from the vault check and not from
  // missing files.
  ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = 1 WHERE id IN ('x', 'l')").has_value());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ok("restore_nodes_with_files", {{"workspaceId", "w"}}), 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  for (const char* id : {"b", "c", "x", "l"}) EXPECT_TRUE(row(id)->deleted_at.has_value()) << id;
  EXPECT_NE(log.find("Not restoring " + (dir_ / "out/x.md").string() +
                     ": Access denied: path is not within any workspace vault\n"),
            std::string::npos)
      << log;
}

TEST_F(SoftDelete, TrashNameHeldByALinkOrAFileFailsAndMovesNothing) {
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(vault_ / "linked");
  // The link leads to a real, writable folder, so a move through it would work and carry the note
  // out of the vault. It is refused with the same error as the plain file below.
  fs::create_directory_symlink(elsewhere, vault_ / "linked/.kavex-trash");
  write_file(vault_ / "plain/.kavex-trash", "a file");
  note_with_file("l", "linked/l.md", "l");
  note_with_file("p", "plain/p.md", "p");
  for (const char* id : {"l", "p"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(err("delete_node", {{"id", id}}), "Failed to create trash dir: Not a directory");
    EXPECT_FALSE(row(id)->deleted_at.has_value());
  }
  EXPECT_EQ(read_file(vault_ / "linked/l.md"), "l");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(read_file(vault_ / "plain/p.md"), "p");
}

TEST_F(SoftDelete, DeleteNodesReportsFailedMovesWithTheNotesTitles) {
  fs::create_directories(vault_ / "bad");
  fs::create_directory_symlink(dir_.path(), vault_ / "bad/.kavex-trash");
  note_with_file("good", "good.md", "g");
  write_file(vault_ / "bad/b.md", "b");
  add_note({.id = "bad", .title = "Bad note", .file_path = (vault_ / "bad/b.md").string(), .workspace_id = "w"});
  const std::string entry = "Bad note: Failed to create trash dir: Not a directory";

  // The wording depends on whether anything was deleted: "No nodes deleted" here, "Deleted 1 of 2
  // nodes" below.
  EXPECT_EQ(err("delete_nodes", {{"ids", {"bad"}}}), "No nodes deleted. Could not move to trash: " + entry);
  EXPECT_FALSE(row("bad")->deleted_at.has_value());
  // A partial failure is answered as an error, yet the good note stays deleted and its file stays
  // in the trash; nothing is rolled back.
  EXPECT_EQ(err("delete_nodes", {{"ids", {"good", "bad"}}}), "Deleted 1 of 2 nodes. Could not move to trash: " + entry);
  EXPECT_TRUE(row("good")->deleted_at.has_value());
  EXPECT_FALSE(row("bad")->deleted_at.has_value());
  EXPECT_EQ(read_file(vault_ / ".kavex-trash/good.md"), "g");
  // An empty list counts as nothing deleted, so it gives the same error with no entries after the
  // colon.
  EXPECT_EQ(err("delete_nodes", {{"ids", Json::array()}}), "No nodes deleted. Could not move to trash: ");
}

// One deletion over several folders: each file is still judged for itself (a folder or a link
// named like a note stays), a folder whose trash is a link fails only its own notes, and a name
// already in the trash keeps the earlier file.
TEST_F(SoftDelete, DeleteNodesJudgesEveryFileOfEveryFolder) {
  const fs::path outside = dir_ / "outside";
  write_file(outside / "target.md", "outside");
  std::vector<std::string> ids;
  for (const char* rel : {"a/1.md", "a/2.md", "a/3.md", "b/deeper/x.md", "top.md"}) {
    // The relative path serves as id, path and content at once, so a file's bytes tell which note
    // it came from wherever it ends up.
    ids.push_back(note_with_file(rel, rel, rel));
  }
  write_file(vault_ / ".kavex-trash/top.md", "earlier");
  fs::create_directories(vault_ / "a/dir.md");
  ids.push_back(add_note({.id = "dir", .file_path = (vault_ / "a/dir.md").string(), .workspace_id = "w"}));
  fs::create_symlink(outside / "target.md", vault_ / "a/link.md");
  ids.push_back(add_note({.id = "link", .file_path = (vault_ / "a/link.md").string(), .workspace_id = "w"}));
  fs::create_directories(vault_ / "bad");
  fs::create_directory_symlink(outside, vault_ / "bad/.kavex-trash");
  for (const char* rel : {"bad/1.md", "bad/2.md"}) ids.push_back(note_with_file(rel, rel, rel));

  ::testing::internal::CaptureStderr();
  // Nine ids go in: five ordinary files, the folder, the link and the two in "bad". Only those two
  // fail. The folder and the link are not moved, but their notes are marked and count among the 7.
  EXPECT_EQ(err("delete_nodes", {{"ids", ids}}),
            "Deleted 7 of 9 nodes. Could not move to trash: bad/1.md: Failed to create trash dir: Not a directory; "
            "bad/2.md: Failed to create trash dir: Not a directory");
  (void)::testing::internal::GetCapturedStderr();
  for (const char* rel : {"a/1.md", "a/2.md", "a/3.md"}) {
    EXPECT_EQ(read_file(vault_ / "a/.kavex-trash" / fs::path(rel).filename()), rel);
  }
  EXPECT_EQ(read_file(vault_ / "b/deeper/.kavex-trash/x.md"), "b/deeper/x.md");
  // The newest file takes the plain name and the earlier one is moved aside to "top.md.1", so the
  // plain name holds the latest deletion.
  EXPECT_EQ(read_file(vault_ / ".kavex-trash/top.md"), "top.md");
  EXPECT_EQ(read_file(vault_ / ".kavex-trash/top.md.1"), "earlier");
  EXPECT_TRUE(fs::is_directory(vault_ / "a/dir.md"));
  EXPECT_TRUE(fs::is_symlink(vault_ / "a/link.md"));
  EXPECT_EQ(read_file(outside / "target.md"), "outside");
  EXPECT_EQ(read_file(vault_ / "bad/1.md"), "bad/1.md");
  EXPECT_FALSE(row("bad/1.md")->deleted_at.has_value());
  EXPECT_TRUE(row("dir")->deleted_at.has_value());
  EXPECT_TRUE(row("a/3.md")->deleted_at.has_value());
}

TEST_F(SoftDelete, DeleteNodesListsMovedNotesFirstThenTheOtherIds) {
  note_with_file("live", "live.md", "x");
  add_note({.id = "old"});
  ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = 1 WHERE id = 'old'").has_value());
  // Only "live" has a file to move, so it comes first. The others follow in the order given, with
  // the unknown id kept both times and "old" marked anew.
  EXPECT_EQ(ok("delete_nodes", {{"ids", {"nobody", "old", "live", "nobody"}}}),
            Json({"live", "nobody", "old", "nobody"}));
  EXPECT_GT(*row("old")->deleted_at, 1);
  EXPECT_TRUE(row("live")->deleted_at.has_value());
}

// Far more ids than SQLite allows variables in one statement.
TEST_F(SoftDelete, DeleteNodesWithTensOfThousandsOfIds) {
  std::vector<std::string> ids;
  for (int i = 0; i < 40000; ++i) ids.push_back("missing-" + std::to_string(i));
  for (int i = 0; i < 3; ++i) {
    const std::string id = "n" + std::to_string(i);
    note_with_file(id, id + ".md", id);
    // The real notes land at positions 0, 15000 and 30000, so work split into parts has to find
    // them far apart in the list.
    ids.insert(ids.begin() + 15000 * i, id);
  }
  const Json marked = ok("delete_nodes", {{"ids", ids}});
  ASSERT_EQ(marked.size(), ids.size());
  // The three moved notes head the answer, although n2 stood at position 30000 in the request.
  EXPECT_EQ(marked[0], "n0");
  EXPECT_EQ(marked[2], "n2");
  // The count is joined with an empty string to make it text for text_of. The missing ids have no
  // rows, so only the three notes can match.
  EXPECT_EQ(text_of("SELECT count(*) || '' FROM nodes WHERE deleted_at IS NOT NULL AND id LIKE ?", "n%"), "3");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(vault_ / ".kavex-trash" / ("n" + std::to_string(i) + ".md")));
}

TEST_F(SoftDelete, RestoreRefusesTargetsOutsideTheVaults) {
  // The file really exists, so the last two cases are refused for their path and not because
  // nothing is there.
  write_file(dir_ / "out/x.md", "x");
  static const struct {
    std::string file_path;
    const char* error;
  } kCases[] = {
      {"notes/a.md", "Access denied: target folder must be an absolute path"},
      {"a.md", "Access denied: target folder must be an absolute path"},
      {(dir_ / "vault/../out/x.md").string(), "Access denied: target folder must not contain '..'"},
      {(dir_ / "out/x.md").string(), "Access denied: path is not within any workspace vault"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file_path);
    add_note({.id = "r", .file_path = c.file_path});
    ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = 1 WHERE id = 'r'").has_value());
    EXPECT_EQ(err("restore_node", {{"node", record("r")}}), c.error);
    // Still the 1 set above: a refused restore must leave the mark exactly as it was.
    EXPECT_EQ(row("r")->deleted_at, 1);
    ASSERT_TRUE(pool().execute("DELETE FROM nodes WHERE id = 'r'").has_value());
  }
}

TEST_F(SoftDelete, RestoreIntoAFolderThatIsGoneRevivesTheNoteAlone) {
  add_note({.id = "g", .file_path = (vault_ / "gone/deeper/g.md").string(), .workspace_id = "w"});
  ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = 1 WHERE id = 'g'").has_value());
  EXPECT_TRUE(ok("restore_node", {{"node", record("g")}}).is_null());
  EXPECT_FALSE(row("g")->deleted_at.has_value());
  // The restore clears the mark but does not create the missing folders for a file it does not
  // have.
  EXPECT_FALSE(fs::exists(vault_ / "gone"));
}

// A restore never replaces a file that is back at the note's place.
TEST_F(SoftDelete, RestoreKeepsAFileAlreadyAtThePlace) {
  note_with_file("a", "a.md", "old");
  EXPECT_TRUE(ok("delete_node", {{"id", "a"}}).is_null());
  write_file(vault_ / "a.md", "new by hand");
  EXPECT_TRUE(ok("restore_node", {{"node", record("a")}}).is_null());
  EXPECT_EQ(read_file(vault_ / "a.md"), "new by hand");
  EXPECT_EQ(read_file(vault_ / ".kavex-trash/a.md"), "old");
  EXPECT_FALSE(row("a")->deleted_at.has_value());

  // A dangling link at the place counts as taken too.
  note_with_file("b", "b.md", "b");
  EXPECT_TRUE(ok("delete_node", {{"id", "b"}}).is_null());
  // fs::exists follows links and says false for this one, so a check by it alone would take the
  // place for free. The link itself has to be looked at.
  fs::create_symlink(dir_ / "nowhere", vault_ / "b.md");
  EXPECT_TRUE(ok("restore_node", {{"node", record("b")}}).is_null());
  EXPECT_TRUE(fs::is_symlink(vault_ / "b.md"));
  EXPECT_EQ(read_file(vault_ / ".kavex-trash/b.md"), "b");
}

// Used to replace the earlier trashed file, losing its text for good; and then the restore of the
// earlier note brought back the later note's text.
TEST_F(SoftDelete, DeletingOverATrashedFileOfTheSameNameKeepsTheEarlierOne) {
  note_with_file("first", "a.md", "first");
  set_checksum("first", "first");
  EXPECT_TRUE(ok("delete_node", {{"id", "first"}}).is_null());
  // Kept before the row loses its path in the next statement, so this record is what tells the
  // later restore where the note belongs.
  const Json first = record("first");
  ASSERT_TRUE(pool().execute("UPDATE nodes SET file_path = NULL WHERE id = 'first'").has_value());
  note_with_file("second", "a.md", "second");
  set_checksum("second", "second");
  EXPECT_TRUE(ok("delete_node", {{"id", "second"}}).is_null());
  EXPECT_EQ(read_file(vault_ / ".kavex-trash/a.md"), "second");
  EXPECT_EQ(read_file(vault_ / ".kavex-trash/a.md.1"), "first");
  // The plain name now holds the second note's text. The first note's stored checksum leads to
  // "a.md.1", which is moved out while "a.md" stays for the second.
  EXPECT_TRUE(ok("restore_node", {{"node", first}}).is_null());
  EXPECT_EQ(read_file(vault_ / "a.md"), "first");
  EXPECT_EQ(read_file(vault_ / ".kavex-trash/a.md"), "second");
  EXPECT_FALSE(fs::exists(vault_ / ".kavex-trash/a.md.1"));
}

// Among "{name}" and "{name}.{n}" the restore takes the file holding the note's stored checksum;
// with none stored, or none matching, "{name}".
TEST_F(SoftDelete, RestorePicksTheTrashedFileByTheStoredChecksum) {
  static const struct {
    const char* stored;  // the text whose checksum the row holds, or nullptr
    const char* restored;
  } kCases[] = {{"two", "two"}, {"three", "three"}, {"one", "one"}, {nullptr, "one"}, {"edited since", "one"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored ? c.stored : "no checksum");
    fs::remove_all(vault_ / ".kavex-trash");
    write_file(vault_ / ".kavex-trash/a.md", "one");
    // The numbers leave gaps on purpose: there is no "a.md.1", and "a.md.10" has two digits. A
    // search that counted up from 1 until a name was missing would find neither "two" nor "three".
    write_file(vault_ / ".kavex-trash/a.md.2", "two");
    write_file(vault_ / ".kavex-trash/a.md.10", "three");
    write_file(vault_ / ".kavex-trash/a.md.x", "two");  // not a kept name
    add_note({.id = "r", .file_path = (vault_ / "a.md").string(), .workspace_id = "w"});
    if (c.stored) set_checksum("r", c.stored);
    ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = 1 WHERE id = 'r'").has_value());
    EXPECT_TRUE(ok("restore_node", {{"node", record("r")}}).is_null());
    EXPECT_EQ(read_file(vault_ / "a.md"), c.restored);
    EXPECT_FALSE(row("r")->deleted_at.has_value());
    // Without this the next round would find the place taken, and a restore then leaves the
    // trashed files where they are.
    fs::remove(vault_ / "a.md");
    ASSERT_TRUE(pool().execute("DELETE FROM nodes WHERE id = 'r'").has_value());
  }
}

TEST_F(SoftDelete, DeletedNodesOfAWorkspaceNewestFirst) {
  add_workspace("v");
  for (const auto& [id, at, ws] : {std::tuple{"a", 5, "w"}, {"b", 9, "w"}, {"c", 7, "w"}, {"o", 8, "v"}}) {
    add_note({.id = id, .workspace_id = std::string(ws)});
    ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = ? WHERE id = ?", std::int64_t(at), std::string(id)).has_value());
  }
  add_note({.id = "none"});
  // Deleted later than all the others but in no workspace, so it would head the list if the
  // workspace were not checked. "o" of workspace "v", at 8, would likewise stand between b and c.
  ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = 10 WHERE id = 'none'").has_value());
  add_note({.id = "live", .workspace_id = "w"});
  std::vector<std::string> ids;
  for (const auto& n : ok("get_deleted_nodes", {{"workspaceId", "w"}})) ids.push_back(n["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(err("get_deleted_nodes", {{"workspaceId", nullptr}}),
            "invalid args `workspaceId` for command `get_deleted_nodes`: invalid type: null, expected a string");
  EXPECT_EQ(err("restore_nodes_with_files", {{"workspaceId", nullptr}}),
            "invalid args `workspaceId` for command `restore_nodes_with_files`: invalid type: null, expected a string");
}

TEST_F(SoftDelete, RestoreWithFilesRevivesOnlyNotesWhoseFileIsBack) {
  note_with_file("back", "back.md", "1");
  note_with_file("trashed", "trashed.md", "2");
  EXPECT_EQ(ok("delete_nodes", {{"ids", {"back", "trashed"}}}).size(), 2u);
  // The file put back has other bytes than the trashed one. It is enough that a file is at the
  // note's path; its content need not match.
  write_file(vault_ / "back.md", "put back by hand");
  // The answer is the number of notes revived. Unlike restore_node, this command moves no file, so
  // "trashed" stays deleted although its file could be fetched from the trash.
  EXPECT_EQ(ok("restore_nodes_with_files", {{"workspaceId", "w"}}), 1);
  EXPECT_FALSE(row("back")->deleted_at.has_value());
  EXPECT_TRUE(row("trashed")->deleted_at.has_value());
  EXPECT_FALSE(fs::exists(vault_ / "trashed.md"));  // the trash is not consulted
}

}  // namespace
}  // namespace kavex::testing
