// The workspace commands through the router on a kavex.db of each test's own: the stored rows,
// the updates' edge cases, and the deletion with and without the files of its notes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "nodes/graph_fixture.hpp"

namespace kavex::testing {
namespace {

namespace fs = std::filesystem;

// Runs each command through the router and then checks it from outside: the answer, the record
// get_workspace gives back, and the stored rows read by direct SQL. The helpers here serve the
// plain command tests as well as WorkspaceDeletion, which derives from this class and adds a vault
// with real files.
class WorkspaceCommands : public Graph {
 protected:
  Json workspace(const std::string& id) { return ok("get_workspace", {{"id", id}}); }
  // Answers the single integer the query selects. A failed query or one without a row is recorded
  // as a test failure with its SQL, and the -1 returned then cannot equal a row count, so the
  // caller's comparison fails too instead of dereferencing nothing.
  std::int64_t count(const std::string& sql) {
    auto n = pool().fetch_optional(sql, database::one_int64);
    EXPECT_TRUE(n.has_value() && n->has_value()) << sql;
    return n && *n ? **n : -1;
  }
  void add_edge(const std::string& id, const std::string& from, const std::string& to) {
    EXPECT_TRUE(pool()
                    .execute("INSERT INTO edges (id, source_node_id, target_node_id, link_type, weight, created_at) "
                             "VALUES (?, ?, ?, 'related', 1.0, 1)",
                             id, from, to)
                    .has_value());
  }
  void create(const std::string& id, const std::string& name) {
    ok("create_workspace", {{"input", {{"id", id}, {"name", name}}}});
  }
};

TEST_F(WorkspaceCommands, CreateStoresTheRecordItAnswers) {
  // The name keeps its outer spaces, which shows that nothing trims it. The unknown key "extra" is
  // accepted but must not come back.
  const Json made = ok("create_workspace", {{"input", {{"id", "w1"}, {"name", " Notes "}, {"extra", 1}}}});
  EXPECT_EQ(made["id"], "w1");
  EXPECT_EQ(made["name"], " Notes ");
  EXPECT_TRUE(made["color"].is_null());
  EXPECT_TRUE(made["vault_path"].is_null());
  EXPECT_EQ(made["sync_enabled"], false);
  EXPECT_EQ(made["created_at"], made["updated_at"]);
  // Rules out a zero or unset timestamp; the machine's clock has to be roughly right for this to
  // hold.
  EXPECT_GT(made["created_at"].get<std::int64_t>(), 1'700'000'000);
  EXPECT_EQ(workspace("w1"), made);
  std::vector<std::string> keys;
  for (const auto& [k, v] : made.items()) keys.push_back(k);
  // Seven keys are the id, name, color, vault_path, sync_enabled and the two timestamps, so an
  // eighth would mean that "extra" leaked into the record.
  EXPECT_EQ(keys.size(), 7u);

  const Json coloured = ok("create_workspace", {{"input", {{"id", "w2"}, {"name", "B"}, {"color", "#ff0000"}}}});
  EXPECT_EQ(coloured["color"], "#ff0000");
}

TEST_F(WorkspaceCommands, DuplicateIdFailsAndKeepsTheFirstRow) {
  const Json first = ok("create_workspace", {{"input", {{"id", "w"}, {"name", "First"}}}});
  // SQLite's own constraint message has to reach the caller. Comparing the whole record afterwards
  // also catches an insert that quietly replaced the row or touched its timestamps.
  const std::string error = err("create_workspace", {{"input", {{"id", "w"}, {"name", "Second"}}}});
  EXPECT_NE(error.find("UNIQUE constraint failed: workspaces.id"), std::string::npos) << error;
  EXPECT_EQ(workspace("w"), first);
}

TEST_F(WorkspaceCommands, BadInputIsRejectedBeforeAnythingIsStored) {
  // In turn: no id, no name, an id of the wrong type, and an optional color of the wrong type.
  for (const Json& input : {Json{{"name", "No id"}}, Json{{"id", "x"}}, Json{{"id", 1}, {"name", "n"}},
                            Json{{"id", "x"}, {"name", "n"}, {"color", 3}}}) {
    SCOPED_TRACE(input.dump());
    EXPECT_FALSE(call("create_workspace", {{"input", input}}).ok);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 0);
}

TEST_F(WorkspaceCommands, UpdatesStoreValuesAsGiven) {
  create("w", "Old");
  EXPECT_TRUE(ok("rename_workspace", {{"id", "w"}, {"newName", ""}}).is_null());
  EXPECT_EQ(workspace("w")["name"], "");
  EXPECT_TRUE(ok("set_workspace_sync", {{"id", "w"}, {"syncEnabled", true}}).is_null());
  EXPECT_EQ(workspace("w")["sync_enabled"], true);
  // Reads the column itself, where true is stored as 1. The query needs no WHERE because "w" is
  // the only workspace.
  EXPECT_EQ(count("SELECT sync_enabled FROM workspaces"), 1);
  ok("set_workspace_sync", {{"id", "w"}, {"syncEnabled", false}});
  EXPECT_EQ(workspace("w")["sync_enabled"], false);

  // The cases run in order on one row, each overwriting the last. "/again" matters for the case
  // after it: the row already holds null from the case before, so only a fresh value shows that
  // leaving vaultPath out clears the column just as an explicit null does.
  const struct {
    Json args;
    Json stored;
  } kPaths[] = {
      {{{"id", "w"}, {"vaultPath", "/does/not/exist/ "}}, "/does/not/exist/ "},
      {{{"id", "w"}, {"vaultPath", "relative/../x"}}, "relative/../x"},
      {{{"id", "w"}, {"vaultPath", ""}}, ""},
      {{{"id", "w"}, {"vaultPath", nullptr}}, nullptr},
      {{{"id", "w"}, {"vaultPath", "/again"}}, "/again"},
      {{{"id", "w"}}, nullptr},
  };
  for (const auto& c : kPaths) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_TRUE(ok("set_workspace_vault_path", c.args).is_null());
    EXPECT_EQ(workspace("w")["vault_path"], c.stored);
  }
  EXPECT_FALSE(call("set_workspace_sync", {{"id", "w"}, {"syncEnabled", "yes"}}).ok);
  EXPECT_FALSE(call("rename_workspace", {{"id", "w"}}).ok);
}

TEST_F(WorkspaceCommands, UnknownIdsSucceedAndChangeNothing) {
  create("w", "Kept");
  const Json before = workspace("w");
  EXPECT_TRUE(ok("rename_workspace", {{"id", "nope"}, {"newName", "x"}}).is_null());
  EXPECT_TRUE(ok("set_workspace_vault_path", {{"id", "nope"}, {"vaultPath", "/x"}}).is_null());
  EXPECT_TRUE(ok("set_workspace_sync", {{"id", "nope"}, {"syncEnabled", true}}).is_null());
  EXPECT_TRUE(ok("delete_workspace", {{"id", "nope"}}).is_null());
  EXPECT_TRUE(workspace("nope").is_null());
  // Compares the complete list with the record taken before, so a changed field, timestamps
  // included, or a row created for "nope" would show.
  EXPECT_EQ(ok("get_workspaces", Json::object()), Json::array({before}));
}

TEST_F(WorkspaceCommands, ListIsOldestFirst) {
  add_workspace("late");
  add_workspace("early");
  // "late" is inserted first but must be listed last, so plain insertion order cannot pass. The
  // test relies on the created_at the fixture gives "early" sorting before 5.
  ASSERT_TRUE(pool().execute("UPDATE workspaces SET created_at = 5 WHERE id = 'late'").has_value());
  const Json all = ok("get_workspaces", Json::object());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["id"], "early");
  EXPECT_EQ(all[1]["id"], "late");
}

// Two workspaces sharing one vault folder, a note without workspace in it, and a file beside it.
class WorkspaceDeletion : public WorkspaceCommands {
 protected:
  // Gives "w" ten notes, of which only "a" and "b" may lose their files; the others each bring one
  // reason to keep or skip a file. The workspaces come first because the notes refer to them, and
  // the deletion test expects its printed lines in the order the notes are added here, so
  // reordering them breaks it.
  void SetUp() override {
    WorkspaceCommands::SetUp();
    vault_ = dir_.path() / "Vault";
    fs::create_directories(vault_ / "sub");
    add_workspace("w", vault_);
    add_workspace("other", vault_);
    for (const char* name : {"a.md", "sub/b.md", "theirs.md", "loose.md", "gone.md", "notes.txt", "trashed.md"}) {
      write_file(vault_ / name, name);
    }
    // The file really exists and ends in .md, so its refusal cannot be put down to a missing file
    // or a wrong extension.
    write_file(dir_.path() / ".profile.md", "outside");
    // A directory and a symlink, both with note-like names inside the vault: neither name nor
    // place gives them away, only what kind of entry they are.
    fs::create_directory(vault_ / "folder.md");
    fs::create_symlink(dir_.path() / ".profile.md", vault_ / "link.md");
    note("a", "w", "a.md");
    note("b", "w", "sub/b.md");
    note("missing", "w", "never-there.md");
    note("txt", "w", "notes.txt");
    note("dot", "w", (dir_.path() / ".profile.md").string());
    note("folder", "w", "folder.md");
    note("link", "w", "link.md");
    // An empty path and, on the next line, no path at all: both are passed over without a printed
    // line.
    note("bare", "w", "");
    add_note({.id = "nofile", .workspace_id = "w"});
    note("theirs", "other", "theirs.md");
    add_note({.id = "loose", .file_path = (vault_ / "loose.md").string()});
    note("trashed", "w", "trashed.md");
    // Marks the note as deleted while its file stays on disk. Its row must go with the workspace,
    // but its file is kept and not mentioned.
    ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = 9 WHERE id = 'trashed'").has_value());
  }
  void note(const std::string& id, const std::string& ws, const std::string& file) {
    // Relative names are placed in the vault, so "a.md" becomes the vault's path plus "/a.md".
    // Absolute paths pass unchanged, and so does the empty one, since joining it would give the
    // vault's path with a trailing slash instead of an empty string.
    const std::string path = file.empty() || file.starts_with("/") ? file : (vault_ / file).string();
    add_note({.id = id, .file_path = path, .workspace_id = ws});
  }
  bool exists(const fs::path& p) {
    std::error_code ec;
    // Looks at the entry itself without following links, so link.md counts even if its target is
    // gone. An error other than "not found" also counts as existing.
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
  }

  struct Lines {
    std::string out, err;
  };
  // Both streams are released before the answer is checked, so a failure message from the
  // expectations is not swallowed by the capture. The flush moves lines still buffered in stdout
  // into the capture before it is read.
  Lines delete_with_files(const std::string& id) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const commands::Answer a = call("delete_workspace", {{"id", id}, {"deleteFiles", true}});
    std::fflush(stdout);
    Lines lines{::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.json, "null");
    return lines;
  }

  fs::path vault_;
};

TEST_F(WorkspaceDeletion, WithFilesRemovesOnlyTheFilesTheWorkspaceOwns) {
  const Lines lines = delete_with_files("w");
  const std::string v = vault_.string();
  EXPECT_EQ(lines.out, "Deleted file: " + v + "/a.md\nDeleted file: " + v + "/sub/b.md\n" +
                           "Deleted 2 files from workspace w\n");
  // Four refusals, for "txt", "dot", "folder" and "link". The notes "missing", "bare", "nofile"
  // and "trashed" print nothing, and this exact comparison holds them to it.
  EXPECT_EQ(lines.err, "Not deleting " + v + "/notes.txt: outside the workspace vault\n" +
                           "Not deleting " + (dir_.path() / ".profile.md").string() +
                           ": outside the workspace vault\n" +
                           "Not deleting " + v + "/folder.md: outside the workspace vault\n" +
                           "Not deleting " + v + "/link.md: outside the workspace vault\n");
  EXPECT_FALSE(exists(vault_ / "a.md"));
  EXPECT_FALSE(exists(vault_ / "sub/b.md"));
  for (const fs::path& kept : {vault_ / "theirs.md", vault_ / "loose.md", vault_ / "notes.txt", vault_ / "trashed.md",
                               vault_ / "folder.md", vault_ / "link.md", dir_.path() / ".profile.md", vault_ / "sub"}) {
    EXPECT_TRUE(exists(kept)) << kept;
  }
  // The rows go even where the file was refused.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nodes WHERE workspace_id = 'w'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 2);  // theirs and loose
  EXPECT_TRUE(workspace("w").is_null());
}

TEST_F(WorkspaceDeletion, WithoutAVaultOrWithoutTheFlagNoFileGoes) {
  // With no vault path there is no folder a file could belong to, so even a.md, removed in the
  // test above, is refused. Nothing being deleted, the summary line is left out as well.
  ASSERT_TRUE(pool().execute("UPDATE workspaces SET vault_path = NULL WHERE id = 'w'").has_value());
  const Lines lines = delete_with_files("w");
  EXPECT_EQ(lines.out, "");
  EXPECT_NE(lines.err.find("Not deleting " + (vault_ / "a.md").string() + ": outside the workspace vault\n"),
            std::string::npos);
  EXPECT_TRUE(exists(vault_ / "a.md"));

  // A null flag counts as not set, so theirs.md outlives its note.
  EXPECT_TRUE(ok("delete_workspace", {{"id", "other"}, {"deleteFiles", nullptr}}).is_null());
  EXPECT_TRUE(exists(vault_ / "theirs.md"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 1);  // loose
}

TEST_F(WorkspaceDeletion, AMissingFileIsSkippedSilently) {
  // Leaves "missing" as the only note of "w"; its path lies in the vault, but no file was ever
  // written there.
  ASSERT_TRUE(pool().execute("DELETE FROM nodes WHERE id NOT IN ('missing', 'theirs')").has_value());
  const Lines lines = delete_with_files("w");
  EXPECT_EQ(lines.out, "");
  EXPECT_EQ(lines.err, "");
}

TEST_F(WorkspaceDeletion, RowsEdgesAndStorylinesGoThemesStay) {
  // One edge with both ends in "w", one with a single end there, and one with none; only the last
  // may survive.
  add_edge("inner", "a", "b");
  add_edge("across", "a", "theirs");
  add_edge("theirs-loose", "theirs", "loose");
  ASSERT_TRUE(pool()
                  .execute("INSERT INTO storylines (id, title, workspace_id, created_at, updated_at) "
                           "VALUES ('s', 'S', 'w', 1, 1), ('t', 'T', 'other', 1, 1)")
                  .has_value());
  // Row 1 goes with its storyline, and row 3 goes because its note "b" does, although storyline
  // "t" stays. Row 2 is the one left.
  ASSERT_TRUE(pool()
                  .execute("INSERT INTO storyline_nodes (id, storyline_id, node_id, sequence_order) "
                           "VALUES ('1', 's', 'a', 0), ('2', 't', 'theirs', 0), ('3', 't', 'b', 1)")
                  .has_value());
  ASSERT_TRUE(pool().execute("UPDATE themes SET workspace_id = 'w' WHERE rowid = (SELECT MIN(rowid) FROM themes)").has_value());
  const std::int64_t themes = count("SELECT COUNT(*) FROM themes");

  EXPECT_TRUE(ok("delete_workspace", {{"id", "w"}}).is_null());
  EXPECT_TRUE(exists(vault_ / "a.md"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM edges"), 1);
  EXPECT_EQ(text_of("SELECT id FROM edges WHERE id = ?", "theirs-loose"), "theirs-loose");
  EXPECT_EQ(count("SELECT COUNT(*) FROM storylines"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM storyline_nodes"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM themes"), themes);
  // The theme tied to "w" above is kept but loses its workspace.
  EXPECT_EQ(count("SELECT COUNT(*) FROM themes WHERE workspace_id IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 1);
}

TEST_F(WorkspaceDeletion, UnreadableNotesRemoveNothing) {
  // Makes reading the notes fail. The command must then stop before it touches a file or a row;
  // the table gets its name back below so that the rows can be counted.
  ASSERT_TRUE(pool().execute("ALTER TABLE nodes RENAME TO nodes_away").has_value());
  const std::string error = err("delete_workspace", {{"id", "w"}, {"deleteFiles", true}});
  EXPECT_NE(error.find("no such table: nodes"), std::string::npos) << error;
  EXPECT_TRUE(exists(vault_ / "a.md"));
  ASSERT_TRUE(pool().execute("ALTER TABLE nodes_away RENAME TO nodes").has_value());
  EXPECT_EQ(workspace("w")["id"], "w");
  // All ten notes from SetUp, the trashed one included.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nodes WHERE workspace_id = 'w'"), 10);
}

TEST_F(WorkspaceDeletion, NotesOfAWorkspaceRowThatIsGoneStillGo) {
  // A row removed behind the foreign keys' back leaves its notes pointing at it.
  ASSERT_TRUE(pool().execute_batch("PRAGMA foreign_keys = OFF; DELETE FROM workspaces WHERE id = 'w'; "
                                   "PRAGMA foreign_keys = ON;")
                  .has_value());
  // With the workspace row gone, no cascade can start from it, so the notes have to be removed by
  // their own workspace_id.
  EXPECT_TRUE(ok("delete_workspace", {{"id", "w"}}).is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM nodes WHERE workspace_id = 'w'"), 0);
}

}  // namespace
}  // namespace kavex::testing
