// The note commands that touch files and wikilinks, through the router on real vault folders:
// write-back, creating notes, retitling with rename and relink, note files, edge unlinking.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/checksum.hpp"
#include "nodes/nodes.hpp"
#include "nodes/wiki_fixture.hpp"
#include "support/lock_holder.hpp"

namespace kavex::testing {
namespace {

using NoteFiles = WikiGraph;
using Strings = std::set<std::string>;


// Each case saves over an existing file. A closed block at the top stays with its own line ends,
// and the blank line after it goes, so "---\r\ntitle: A\r\n---\r\n\r\nOld\r\n" saved with "New"
// ends in "---\r\nNew". Content that brings its own block replaces the old one. A block with no
// closing line, or bytes that are not UTF-8, count as no front matter, and the whole file is
// replaced.
TEST_F(NoteFiles, WriteBackKeepsTheFrontMatterByteForByte) {
  static constexpr struct { const char* old_file; const char* content; const char* written; } kCases[] = {
      {"---\ntitle: A\n---\n\nOld text\n", "New", "---\ntitle: A\n---\nNew"},
      {"---\r\ntitle: A\r\n---\r\n\r\nOld\r\n", "New", "---\r\ntitle: A\r\n---\r\nNew"},
      {"---\ntitle: A\n---\nOld", "---\nmine: 1\n---\nNew", "---\nmine: 1\n---\nNew"},
      {"---\ntitle: A\nno closing line", "New", "New"},
      {"\xff\xfe not UTF-8", "New", "New"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.old_file);
    write_file(vault_ / "a.md", c.old_file);
    note("a", "A", "old", file("a.md"));
    const Json sum = ok("update_node_content", {{"id", "a"}, {"content", c.content}});
    EXPECT_EQ(read_file(vault_ / "a.md"), c.written);
    // The returned checksum covers the whole file as written, front matter included, while the
    // row's text is the content alone. In the first case the hash is of "---\ntitle: A\n---\nNew"
    // and the text is "New".
    EXPECT_EQ(sum, core::content_checksum(c.written));
    EXPECT_EQ(text("a"), c.content);
    EXPECT_EQ(row("a")->checksum, sum.get<std::string>());
    // The next case inserts id "a" again, so its row has to go first.
    ASSERT_TRUE(pool().execute("DELETE FROM nodes").has_value());
  }
}

// A null answer, in place of a checksum, marks a save that wrote no file. Three ways lead there: a
// path outside the vault, a workspace without synchronisation, and an id that has no row, which is
// not an error.
TEST_F(NoteFiles, PlainSaveWhenTheFileIsNotInASynchronisedVault) {
  TempDir beside;
  write_file(beside / "x.md", "keep");
  note("out", "Out", "old", (beside / "x.md").string());
  write_file(vault_ / "off.md", "keep");
  add_workspace("off", vault_);  // same folder, synchronisation off: its notes are not written
  add_note({.id = "offnote", .file_path = file("off.md"), .workspace_id = "off"});
  for (const char* id : {"out", "offnote", "nobody"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(ok("update_node_content", {{"id", id}, {"content", "new"}}).is_null());
  }
  EXPECT_EQ(read_file(beside / "x.md"), "keep");
  EXPECT_EQ(read_file(vault_ / "off.md"), "keep");
  EXPECT_EQ(text("out"), "new");
}

// The lock is held by a child process, so the command meets it as it would another program's. The
// refusal has to come before the row is updated too, or the stored text and the file would drift
// apart.
TEST_F(NoteFiles, SaveIsRefusedWhileAnotherProcessHoldsTheFile) {
  write_file(vault_ / "a.md", "on disk");
  note("a", "A", "stored", file("a.md"));
  LockingChild child(file("a.md"), Holder::Flock);
  // Without this check a child that failed to lock would let the save through, and the failure
  // would look like one of the command.
  ASSERT_TRUE(child.holds());
  EXPECT_EQ(err("update_node_content", {{"id", "a"}, {"content", "new"}}), "File is locked by another application");
  EXPECT_EQ(read_file(vault_ / "a.md"), "on disk");
  EXPECT_EQ(text("a"), "stored");
}

// A link to a title that no note has waits under its lower-case key, here "alpha". Creating a note
// of that title turns the waiting entry into an edge, with no new sync of the linking note.
TEST_F(NoteFiles, CreateNodeLinksAndIsFoundByWaitingLinks) {
  const Json s = ok("create_node", {{"input", {{"title", "S"}, {"canvas_x", 1}, {"canvas_y", 2},
                                                {"markdown_content", "[[Alpha]]"}, {"tags", Json::array()}}}});
  const std::string sid = s["id"];
  // Tags go in as a JSON array but come back as the text that holds it, so this compares with a
  // string.
  EXPECT_EQ(s["tags"], "[]");
  EXPECT_EQ(s["created_at"], s["updated_at"]);
  EXPECT_EQ(pending(), Strings{sid + ":alpha"});
  EXPECT_EQ(synced_hash(sid), core::content_checksum("[[Alpha]]"));

  // Text and tags are left out here: the command takes a note without them and answers null for
  // the text, as checked below.
  const Json a = ok("create_node", {{"input", {{"title", "Alpha"}, {"canvas_x", 0}, {"canvas_y", 0}}}});
  EXPECT_EQ(edges(), Strings{sid + ">" + a["id"].get<std::string>()});
  EXPECT_EQ(pending(), Strings{});
  EXPECT_TRUE(a["markdown_content"].is_null() && a["file_path"].is_null());
}

// The waiting key keeps its folder, "projects/alpha", so the new note must be matched by its place
// in the vault and not by its title alone. The title comes from the file name, "Alpha", even
// though the front matter says "A".
TEST_F(NoteFiles, NoteFromAFileInASubfolderAnswersItsFolderKey) {
  note("s", "S", "[[Projects/Alpha]]");
  ok("sync_node_wikilinks", {{"nodeId", "s"}});
  ASSERT_EQ(pending(), Strings{"s:projects/alpha"});
  write_file(vault_ / "Projects/Alpha.md", "---\ntitle: A\n---\nbody");
  const Json n = ok("create_node_from_file", {{"filePath", file("Projects/Alpha.md")}, {"workspaceId", "w"}});
  const std::string id = n["id"];
  EXPECT_EQ(n["title"], "Alpha");
  EXPECT_EQ(n["markdown_content"], "---\ntitle: A\n---\nbody");
  EXPECT_EQ(n["checksum"], core::content_checksum("---\ntitle: A\n---\nbody"));
  EXPECT_EQ(n["canvas_x"], 350.0);  // the second note of the workspace
  EXPECT_EQ(n["canvas_y"], 100.0);
  EXPECT_EQ(edges(), (Strings{"s>" + id}));
  EXPECT_EQ(pending(), Strings{});
  // A note made from a file stores the file's full text, front matter included, so the hash
  // recorded for its links equals the file's checksum.
  EXPECT_EQ(synced_hash(id), n["checksum"]);
}

TEST_F(NoteFiles, NoteFromAFileRefusals) {
  TempDir outside;
  write_file(outside / "o.md", "x");
  write_file(vault_ / "taken.md", "x");
  note("t", "T", "", file("taken.md"));
  // Opening a pipe for reading normally blocks until a writer appears, so a command that opened it
  // before checking its kind could hang here.
  ASSERT_EQ(::mkfifo(file("pipe.md").c_str(), 0600), 0);
  // Neither a.MD nor notes..md exists, yet each gets the error for its name, so names are checked
  // before the disk is. The extension must match in case. The pipe's message shows the canonical
  // path, which differs from the one passed in when the test folder is reached through a link.
  const struct { std::string path; std::string error; } kCases[] = {
      {file("a.MD"), "Only .md files can be imported"},
      {file("notes..md"), "Invalid file path"},
      {(outside / "o.md").string(), "File must be within workspace vault"},
      {file("taken.md"), "Node already exists for this file"},
      {file("missing.md"), "Invalid file path: No such file or directory"},
      {file("pipe.md"), "Not a regular file: " + (std::filesystem::canonical(vault_) / "pipe.md").string()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(err("create_node_from_file", {{"filePath", c.path}, {"workspaceId", "w"}}), c.error);
  }
}

// Edges choose which notes are looked at, and their text decides whether they are rewritten. So d,
// with a link but no edge, and f, with an edge but no link, both stay out of the result. Only the
// target's name changes: the alias in b and the heading in c are kept.
TEST_F(NoteFiles, RetitleRenamesTheFileAndRelinksEveryLinkingNote) {
  write_file(vault_ / "Alpha.md", "body");
  note("a", "Alpha", "body", file("Alpha.md"));
  note("b", "B", "see [[Alpha]] and [[alpha|the one]]");
  note("c", "C", "through a stand-in: [[Alpha#Goals]]");
  note("d", "D", "[[Alpha]] without any edge");
  note("e", "E", "[[Beta]]");
  note("f", "F", "edge but no link");
  add_edge("1", "b", "a", "wikilink");
  add_edge("2", "a", "c", "related");  // a link to a, standing in for c's wikilink
  add_edge("3", "f", "a", "related");
  // This records [[Beta]] as waiting while no note has that title; the retitle below then has an
  // entry to resolve.
  ok("sync_node_wikilinks", {{"nodeId", "e"}});

  const Json r = ok("update_node_title", {{"id", "a"}, {"title", "Beta"}});
  EXPECT_EQ(r["filePath"], file("Beta.md"));
  EXPECT_EQ(read_file(vault_ / "Beta.md"), "body");
  EXPECT_FALSE(std::filesystem::exists(vault_ / "Alpha.md"));
  EXPECT_EQ(row("a")->file_path, file("Beta.md"));
  EXPECT_EQ(row("a")->checksum, core::content_checksum("body"));  // it had none: the file's
  Json relinked = r["relinked"];  // in the order of the edge query, which the database chooses
  std::sort(relinked.begin(), relinked.end(), [](const Json& x, const Json& y) { return x["id"] < y["id"]; });
  EXPECT_EQ(relinked, Json::parse(R"([{"id":"b","content":"see [[Beta]] and [[Beta|the one]]"},
                                           {"id":"c","content":"through a stand-in: [[Beta#Goals]]"}])"));
  EXPECT_EQ(text("d"), "[[Alpha]] without any edge");
  EXPECT_TRUE(edges().contains("e>a"));  // e's waiting [[Beta]] found the note
}

TEST_F(NoteFiles, RetitleLeavesTheNameWhenTheNewOneIsTakenOrUnusable) {
  write_file(vault_ / "Taken.md", "other");
  // The link's target does not exist, so a check that follows links would call the name free. The
  // name is taken all the same.
  ASSERT_EQ(::symlink("nowhere", file("Dangling.md").c_str()), 0);
  const std::string long_title(300, 'x');
  // The long title fails for another reason: 300 bytes and ".md" make 303, over the usual limit of
  // 255 for one file name.
  const struct { std::string title; } kCases[] = {{"Taken"}, {"Dangling"}, {long_title}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title.substr(0, 10));
    write_file(vault_ / "a.md", "body");
    note("a", "a", "body", file("a.md"));
    // This note already links to the new title beside the old one, and its edge makes it the one
    // note relinked. Note p names only the new title, so its text needs no change and it gains an
    // edge instead.
    note("s", "S", "[[a]] [[" + c.title + "]]");
    add_edge("1", "s", "a", "wikilink");
    note("p", "P", "[[" + c.title + "]]");
    ok("sync_node_wikilinks", {{"nodeId", "p"}});
    const Json r = ok("update_node_title", {{"id", "a"}, {"title", c.title}});
    EXPECT_TRUE(r["filePath"].is_null());
    EXPECT_EQ(read_file(vault_ / "a.md"), "body");
    EXPECT_EQ(r["relinked"].size(), 1u);     // linking notes are still relinked
    EXPECT_TRUE(edges().contains("p>a"));    // and waiting links still resolved
    ASSERT_TRUE(pool().execute("DELETE FROM nodes").has_value());
  }
  EXPECT_EQ(read_file(vault_ / "Taken.md"), "other");
}

// Used to leave the file under its new name while the row kept the old one: the note lost its file.
TEST_F(NoteFiles, RetitleWhoseNewPathCannotBeStoredPutsTheFileBack) {
  write_file(vault_ / "a.md", "body");
  note("a", "a", "body", file("a.md"));
  // The trigger fires only on an update that sets file_path, so the note can still be inserted and
  // changed otherwise, and storing the new path is the step that fails.
  ASSERT_TRUE(pool()
                  .execute_batch("CREATE TRIGGER refuse_path BEFORE UPDATE OF file_path ON nodes "
                                 "BEGIN SELECT RAISE(ABORT, 'no new path'); END;")
                  .has_value());
  EXPECT_EQ(err("update_node_title", {{"id", "a"}, {"title", "B"}}), "Database error: no new path");
  EXPECT_EQ(read_file(vault_ / "a.md"), "body");
  EXPECT_FALSE(std::filesystem::exists(vault_ / "B.md"));
}

// The edge has no direction, so the links at both ends go. A link leaves behind the words it
// showed: "[[B|bee]]" becomes "bee", "[[b]]" keeps its case as "b", and "[[Archive/A#Top]]" loses
// folder and heading and becomes "A".
TEST_F(NoteFiles, DeletingAnUndirectedWikilinkEdgeUnlinksBothTexts) {
  write_file(vault_ / "a.md", "---\nk: v\n---\nsee [[B|bee]] and [[b]]");
  note("a", "A", "see [[B|bee]] and [[b]]", file("a.md"));
  note("b", "B", "back to [[Archive/A#Top]]");
  add_edge("e", "a", "b", "wikilink", false);
  EXPECT_TRUE(ok("delete_edge", {{"id", "e"}}).is_null());
  EXPECT_EQ(text("a"), "see bee and b");
  EXPECT_EQ(read_file(vault_ / "a.md"), "---\nk: v\n---\nsee bee and b");
  EXPECT_EQ(text("b"), "back to A");
  EXPECT_EQ(edges(), Strings{});
}

// If the text cannot be unlinked, the edge must stay, or the note would still say [[B]] with no
// edge to match.
TEST_F(NoteFiles, ALockedNoteKeepsTheEdgeItsLinkStandsFor) {
  write_file(vault_ / "a.md", "[[B]]");
  note("a", "A", "[[B]]", file("a.md"));
  note("b", "B", "");
  add_edge("e", "a", "b", "wikilink");
  LockingChild child(file("a.md"), Holder::Flock);
  ASSERT_TRUE(child.holds());
  EXPECT_EQ(err("delete_edge", {{"id", "e"}}), "File is locked by another application");
  EXPECT_EQ(edges(), Strings{"a>b"});
  EXPECT_EQ(text("a"), "[[B]]");
}

TEST_F(NoteFiles, RestoreResolvesTheLinksThatWaited) {
  note("s", "S", "[[Alpha]]");
  note("al", "Alpha", "");
  ok("sync_node_wikilinks", {{"nodeId", "s"}});
  ASSERT_EQ(edges(), Strings{"s>al"});
  ok("delete_node", {{"id", "al"}});
  // With Alpha deleted, syncing the same text again finds no note for the link, so it goes back to
  // waiting.
  ok("sync_node_wikilinks", {{"nodeId", "s"}});
  ASSERT_EQ(pending(), Strings{"s:alpha"});
  ASSERT_EQ(edges(), Strings{});
  Json kept;
  {
    // The deleted note's row can still be read. It goes through the program's own JSON writer, so
    // the restore gets a node in the form the program itself produces.
    std::string out;
    core::JsonWriter w(out);
    database::write_json(w, *row("al"));
    kept = Json::parse(out);
  }
  ok("restore_node", {{"node", kept}});
  EXPECT_EQ(edges(), Strings{"s>al"});
  EXPECT_EQ(pending(), Strings{});
}

// Characters such as ":" and "/" become "_" in the file name. The new file gets front matter that
// the note's text does not, so the stored checksum has to be of the file's bytes and not of
// "body".
TEST_F(NoteFiles, CreateFileForNodeWritesOnceAndNeverThroughALink) {
  note("p", "Plan: Q3/Q4", "body");
  const Json path = ok("create_file_for_node", {{"nodeId", "p"}});
  EXPECT_EQ(path, file("Plan_ Q3_Q4.md"));
  EXPECT_TRUE(read_file(vault_ / "Plan_ Q3_Q4.md").starts_with("---\n"));
  EXPECT_EQ(row("p")->checksum, core::content_checksum(read_file(vault_ / "Plan_ Q3_Q4.md")));
  EXPECT_EQ(text("p"), "body");
  EXPECT_EQ(err("create_file_for_node", {{"nodeId", "p"}}), "Node already has a file");

  TempDir elsewhere;
  // The link points to a file that does not exist yet. Creating the note's file through it would
  // make victim.md outside the vault.
  ASSERT_EQ(::symlink((elsewhere / "victim.md").c_str(), file("Linked.md").c_str()), 0);
  note("l", "Linked", "x");
  EXPECT_EQ(err("create_file_for_node", {{"nodeId", "l"}}), "A file already exists at " + file("Linked.md"));
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "victim.md"));

  note("long", std::string(300, 'y'), "x");
  EXPECT_EQ(err("create_file_for_node", {{"nodeId", "long"}}), "File name too long: 303 bytes, the limit is 255");
  EXPECT_EQ(err("create_file_for_node", {{"nodeId", "nobody"}}), "Node not found");
}

// A blank title gives way to the first heading in the text, of any level shown here and even after
// other lines. The result counts files written, so the three notes give 2: Taken.md exists already
// and is left as it was.
TEST_F(NoteFiles, ExportFindsHeadingsAndSkipsTakenNames) {
  note("n1", " ", "intro\n# Heading One\nmore");
  note("n2", "", "\n## Notes on X\nbody");
  // This puts the empty title straight into the row, so the case does not depend on what the
  // fixture stores for one.
  ASSERT_TRUE(pool().execute("UPDATE nodes SET title = '' WHERE id = 'n2'").has_value());
  note("n3", "Taken", "x");
  write_file(vault_ / "Taken.md", "mine");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ok("export_nodes_to_files", {{"workspaceId", "w"}}), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[ExportNodes] Exporting 3 nodes to " + vault_.string() + "\n"
            "[ExportNodes] Node ' ' -> file 'Heading One.md'\n"
            "[ExportNodes] Exported: " + file("Heading One.md") + "\n"
            "[ExportNodes] Node '' -> file 'Notes on X.md'\n"
            "[ExportNodes] Exported: " + file("Notes on X.md") + "\n"
            "[ExportNodes] Node 'Taken' -> file 'Taken.md'\n"
            "[ExportNodes] Skipping Taken: file exists\n");
  EXPECT_EQ(read_file(vault_ / "Taken.md"), "mine");
  EXPECT_EQ(row("n1")->file_path, file("Heading One.md"));
}

// With neither a title nor a heading that has words, the name is "Untitled-" and the first eight
// characters of the id. Two limits apply: 150 letters are cut to 100 characters, while 100 clefs
// pass that limit but take 400 bytes, so they are cut to 63 clefs. A 64th would make 256 bytes,
// and 259 with ".md".
TEST(ExportFileBaseName, Table) {
  const std::string clef = "\xF0\x9D\x84\x9E";  // four bytes
  std::string clefs;
  for (int i = 0; i < 100; ++i) clefs += clef;
  static const struct { std::string title; std::optional<std::string> text; std::string base; } kCases[] = {
      {"", "# \nbody", "Untitled-12345678"},
      {" ", std::nullopt, "Untitled-12345678"},
      {"..", std::nullopt, "_"},
      {"  A/B  ", std::nullopt, "A_B"},
      {"", "\r\n  ### \r\n", "Untitled-12345678"},
      {std::string(150, 'a'), std::nullopt, std::string(100, 'a')},
      {clefs, std::nullopt, clefs.substr(0, 63 * 4)},  // cut whole characters: 252 bytes + ".md"
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title.substr(0, 12));
    const database::Node n{.id = "1234567890", .title = c.title, .markdown_content = c.text};
    EXPECT_EQ(nodes::export_file_base_name(n), c.base);
  }
}

}  // namespace
}  // namespace kavex::testing
