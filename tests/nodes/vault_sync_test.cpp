// The sync action's file steps through the router on a kavex.db of each test's own and real
// folders: refreshing changed files, linking notes to files by name, and taking in missing files.

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/checksum.hpp"
#include "nodes/graph_fixture.hpp"
#include "platform/files.hpp"

namespace kavex::testing {
namespace {

namespace fs = std::filesystem;

struct Output {
  std::string out, err;
  // The added newline ties the match to the end of a line: "Updated 2 nodes" does not match a line
  // that goes on after "nodes". The start is not tied, so callers pass the line from its bracketed
  // tag on.
  bool has_out(std::string_view line) const { return out.find(std::string(line) + "\n") != std::string::npos; }
  bool has_err(std::string_view line) const { return err.find(std::string(line) + "\n") != std::string::npos; }
  // Counts the places where the text occurs, for lines that share a beginning and differ after it.
  // The search goes on one character after each hit.
  std::size_t count_out(std::string_view prefix) const {
    std::size_t n = 0;
    for (std::size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) ++n;
    return n;
  }
};

// Notes are put straight into the database and files straight onto the disk, and the steps are
// then run through the router. A test can so set up states that differ between the two. Workspace
// "w" has the vault as its folder; "other" is there for notes that a step on "w" must leave alone.
class VaultSync : public Graph {
 protected:
  // The answer of a call that must succeed, with what it printed.
  Json run(std::string_view name, const Json& args, Output* printed = nullptr) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Nothing between the start of the captures and the reading of them may leave the function, or
    // the next call would start a second capture of the same stream.
    const commands::Answer a = call(name, args);
    Output o{::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
    if (printed) *printed = o;
    EXPECT_TRUE(a.ok) << name << ": " << a.error << "\n" << o.out << o.err;
    // A failed call gives a null value, so the test goes on and its comparisons fail as well,
    // after the message above with the printed output.
    return a.ok ? Json::parse(a.json) : Json();
  }
  // Returns the path in the same textual form as the notes store it, so it can be used both for
  // note() and for comparing file_path.
  std::string vault_file(const std::string& rel, const std::string& text) {
    write_file(vault_ / rel, text);
    return (vault_ / rel).string();
  }
  // A note with every column that the steps read.
  void note(const std::string& id, const std::string& title, const std::optional<std::string>& path,
            const std::optional<std::string>& content, const std::optional<std::string>& checksum,
            const std::optional<std::string>& workspace = "w", std::int64_t created_at = 100) {
    // updated_at starts at 1, far below any real time. Tests later read a value still at 1 as
    // proof that a step did not write the row, and a greater one as proof that it did.
    database::Node n{.id = id, .title = title, .file_path = path, .markdown_content = content, .node_type = "note",
                     .width = 200, .height = 120, .workspace_id = workspace, .checksum = checksum,
                     .created_at = created_at, .updated_at = 1};
    auto done = database::insert_node(pool(), n);
    // A fatal failure in a helper ends the helper and not the test, so the test goes on without
    // this note.
    ASSERT_TRUE(done.has_value()) << done.error().display();
  }
  std::int64_t count(const std::string& sql) {
    auto n = pool().fetch_optional(sql, database::one_int64);
    EXPECT_TRUE(n.has_value() && n->has_value()) << sql;
    // The -1 keeps a failed query from passing for a count of 0, which several tests expect.
    return n && *n ? **n : -1;
  }
  // Counts edges in either direction, since the tests ask whether two notes are joined and not
  // which of them is the source. The ids are bound in the order a, b, b, a to fit the two halves
  // of the condition.
  std::int64_t edges_between(const std::string& a, const std::string& b) {
    auto n = pool().fetch_optional(
        "SELECT COUNT(*) FROM edges WHERE (source_node_id = ? AND target_node_id = ?) OR "
        "(source_node_id = ? AND target_node_id = ?)",
        database::one_int64, a, b, b, a);
    return n && *n ? **n : -1;
  }
  // The base sets up first, because add_workspace needs its database. The folder is made before
  // the workspace that names it.
  void SetUp() override {
    Graph::SetUp();
    fs::create_directories(vault_);
    add_workspace("w", vault_);
    add_workspace("other");
  }

  // Has to be declared before vault_, whose initial value is built from it: members are
  // initialised in the order of their declaration.
  TempDir tmp_;
  fs::path vault_ = tmp_ / "vault";
};

// --- refresh ---------------------------------------------------------------------------------

TEST_F(VaultSync, RefreshTakesInChangedFilesOfTheWorkspaceOnly) {
  // Each file or note is named after its case. Only "unsummed" and "changed" are to be taken in;
  // the others differ from them by an equal checksum, unreadable text, a held lock, a missing
  // file, another workspace or a deleted note.
  const std::string same = vault_file("same.md", "same text");
  const std::string unsummed = vault_file("unsummed.md", "links [[Elsewhere]]");
  const std::string changed = vault_file("changed.md", "new text");
  const std::string bad = vault_file("bad.md", std::string("\xff bytes"));
  const std::string locked = vault_file("locked.md", "locked new text");
  const std::string foreign = vault_file("foreign.md", "foreign new text");
  const std::string gone = (vault_ / "gone.md").string();
  note("same", "same", same, "same text", core::content_checksum("same text"));
  // A note without a checksum has nothing to compare with the file, and its file is taken in.
  note("unsummed", "unsummed", unsummed, "old", std::nullopt);
  note("changed", "changed", changed, "old", core::content_checksum("old"));
  note("bad", "bad", bad, "old", core::content_checksum("old"));
  note("locked", "locked", locked, "old", core::content_checksum("old"));
  note("gone", "gone", gone, "old", core::content_checksum("old"));
  note("foreign", "foreign", foreign, "old", core::content_checksum("old"), "other");
  note("deleted", "deleted", vault_file("deleted.md", "changed"), "old", core::content_checksum("old"));
  // Has no file and belongs to the other workspace. It is there as the target of the link in
  // unsummed.md.
  note("elsewhere", "Elsewhere", std::nullopt, "x", std::nullopt, "other");
  // Done after the inserts, as note() makes live notes. The file of this note differs from its
  // checksum, so the deletion is what keeps it from being refreshed.
  ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = 5 WHERE id = 'deleted'").has_value());

  auto lock = platform::open_locked(locked);  // an edit lock held meanwhile
  ASSERT_TRUE(lock.has_value());
  // Kept in an optional so that the test can let go of the lock in the middle, by resetting it,
  // and see the same file taken in afterwards.
  std::optional<platform::UniqueFd> held(std::move(*lock));
  Output printed;
  EXPECT_EQ(run("refresh_workspace", {{"workspaceId", "w"}}, &printed), 2);
  EXPECT_TRUE(printed.has_out("[RefreshWorkspace] Updated 2 nodes")) << printed.out;
  // Unreadable, missing and locked files are passed over without a word on stderr, and they do not
  // fail the call.
  EXPECT_EQ(printed.err, "");

  EXPECT_EQ(row("unsummed")->markdown_content, "links [[Elsewhere]]");
  EXPECT_EQ(row("unsummed")->checksum, core::content_checksum("links [[Elsewhere]]"));
  EXPECT_EQ(row("changed")->markdown_content, "new text");
  EXPECT_GT(row("changed")->updated_at, 1);
  // A link to a note of another workspace binds; the synced hash is the new checksum.
  EXPECT_EQ(edges_between("unsummed", "elsewhere"), 1);
  // Shows that the links were read from the new text: the hash noted for the links equals the
  // checksum of that text.
  EXPECT_EQ(text_of("SELECT wikilink_synced_hash FROM nodes WHERE id = ?", "unsummed"),
            core::content_checksum("links [[Elsewhere]]"));
  for (const char* untouched : {"same", "bad", "locked", "gone", "foreign", "deleted"}) {
    EXPECT_EQ(row(untouched)->updated_at, 1) << untouched;
  }
  // Closes the descriptor and with it ends the lock; the file itself has not changed since the
  // first run.
  held.reset();

  // Unchanged now, except the file whose lock went.
  EXPECT_EQ(run("refresh_workspace", {{"workspaceId", "w"}}), 1);
  EXPECT_EQ(row("locked")->markdown_content, "locked new text");
  EXPECT_EQ(run("refresh_workspace", {{"workspaceId", "w"}}, &printed), 0);
  EXPECT_TRUE(printed.has_out("[RefreshWorkspace] Updated 0 nodes"));
}

// Without a workspace the step takes the notes that belong to none, not the notes of all
// workspaces: "mine" keeps its old text although its file differs too.
TEST_F(VaultSync, RefreshWithoutWorkspaceTakesTheNotesOfNone) {
  const std::string loose = vault_file("loose.md", "loose new");
  const std::string mine = vault_file("mine.md", "mine new");
  note("loose", "loose", loose, "old", std::nullopt, std::nullopt);
  note("mine", "mine", mine, "old", std::nullopt, "w");
  EXPECT_EQ(run("refresh_workspace", Json::object()), 1);
  EXPECT_EQ(row("loose")->markdown_content, "loose new");
  EXPECT_EQ(row("mine")->markdown_content, "old");
  // An explicit null means the same as a missing argument. The count is 0 because the call before
  // already brought "loose" up to date.
  EXPECT_EQ(run("refresh_workspace", {{"workspaceId", nullptr}}), 0);
}

// A note saved with write-back holds its text without the front matter beside the file's
// checksum: that is no change, and the same checksum never counts as one.
TEST_F(VaultSync, RefreshGoesByTheChecksumAlone) {
  const std::string file_text = "---\ntags: [a]\n---\nBody";
  const std::string path = vault_file("saved.md", file_text);
  // The stored text "Body" differs from the file, but the checksum is that of the whole file with
  // its front matter. A comparison of texts would refresh this note and put the front matter back
  // into it.
  note("saved", "saved", path, "Body", core::content_checksum(file_text));
  EXPECT_EQ(run("refresh_workspace", {{"workspaceId", "w"}}), 0);
  EXPECT_EQ(row("saved")->markdown_content, "Body");
  // Changed on disk: the file wins, front matter and all.
  write_file(path, "---\ntags: [b]\n---\nBody");
  // Only the tag in the front matter differs, and the body is the same. The checksum covers the
  // whole file, so this is a change, and the note now holds the front matter too.
  EXPECT_EQ(run("refresh_workspace", {{"workspaceId", "w"}}), 1);
  EXPECT_EQ(row("saved")->markdown_content, "---\ntags: [b]\n---\nBody");
}

// --- linking ---------------------------------------------------------------------------------

TEST_F(VaultSync, LinkBindsByNameAndNeverReplacesTypedText) {
  // Lies two folders down and is written in capitals, while the note is titled "Meeting Notes":
  // names are compared without regard to case, at any depth shown here.
  const std::string meeting = vault_file("sub/deeper/MEETING NOTES.md", "meeting text");
  // The note "saved" holds just the body. Text that differs from the file by its front matter
  // alone does not count as typed text, so the note may be bound.
  const std::string saved_text = "---\nid: 1\n---\n\nsaved body";
  const std::string saved = vault_file("Saved.md", saved_text);
  const std::string typed = vault_file("typed.md", "the file's text");
  const std::string same = vault_file("same.md", "identical");
  vault_file("bad.md", std::string("\xff"));
  vault_file(".hidden/ghost.md", "hidden");
  vault_file("README.md", "readme");
  const std::string kept = vault_file("kept.md", "kept text");
  // Has a path, but no file is there, so it needs linking like a note without one. It holds no
  // text that the file could replace.
  note("meeting", "Meeting Notes", (vault_ / "gone.md").string(), std::nullopt, std::nullopt);
  note("saved", "saved", std::nullopt, "saved body", std::nullopt);
  note("typed", "Typed", std::nullopt, "typed in the app", std::nullopt);
  note("same", "same", std::nullopt, "identical", std::nullopt);
  note("bad", "bad", std::nullopt, "", std::nullopt);
  note("ghost", "ghost", std::nullopt, "", std::nullopt);
  note("readme", "readme", std::nullopt, "", std::nullopt);
  // Its title fits no file, but its path is good, so the step must leave it as it is.
  note("kept", "Other Name", kept, "kept text", std::nullopt);
  // Shares its title with a note of "w", in another case. It is neither counted nor bound, because
  // it belongs to another workspace.
  note("foreign", "typed", std::nullopt, "", std::nullopt, "other");

  Output printed;
  // The three are "meeting", "saved" and "same". The workspace holds eight notes, and seven need
  // linking, as "kept" has a file at its path.
  EXPECT_EQ(run("link_nodes_to_files", {{"workspaceId", "w"}, {"vaultPath", vault_.string()}}, &printed), 3);
  EXPECT_TRUE(printed.has_out(
      "[LinkNodes] Workspace has 8 total nodes, 7 need linking (no path or path invalid)")) << printed.out;
  EXPECT_TRUE(printed.has_out("[LinkNodes] Need link: 'Meeting Notes' -> current path: Some(\"" +
                              (vault_ / "gone.md").string() + "\")"));
  EXPECT_TRUE(printed.has_out("[LinkNodes] Need link: 'saved' -> current path: None"));
  // MEETING NOTES, Saved, typed, same, bad and kept. The file in the hidden folder and README.md
  // are left out, which is why "ghost" and "readme" are looked for in vain.
  EXPECT_TRUE(printed.has_out("[LinkNodes] Found 6 md files in vault")) << printed.out;
  EXPECT_TRUE(printed.has_out("[LinkNodes] Linked 'Meeting Notes' -> " + meeting));
  EXPECT_TRUE(printed.has_out("[LinkNodes] Linked 'saved' -> " + saved));
  EXPECT_TRUE(printed.has_out("[LinkNodes] Linked 'same' -> " + same));
  EXPECT_TRUE(printed.has_out("[LinkNodes] No file found for node: 'ghost' (looking for 'ghost.md')"));
  EXPECT_TRUE(printed.has_out("[LinkNodes] No file found for node: 'readme' (looking for 'readme.md')"));
  // The two counts do not add up to the seven notes in need: "typed", refused for its own text,
  // and "bad", whose file cannot be read, are in neither and are reported on stderr.
  EXPECT_TRUE(printed.has_out("[LinkNodes] Linked 3 nodes, 2 not found"));
  EXPECT_TRUE(printed.has_err("[LinkNodes] Not linking 'Typed': its text differs from " + typed)) << printed.err;
  // Searched for without the end of the line, because the reason that follows is not fixed here.
  EXPECT_NE(printed.err.find("[LinkNodes] Failed to read " + (vault_ / "bad.md").string() + ": "), std::string::npos);

  EXPECT_EQ(row("meeting")->file_path, meeting);
  EXPECT_EQ(row("meeting")->markdown_content, "meeting text");
  EXPECT_EQ(row("meeting")->checksum, core::content_checksum("meeting text"));
  // Once bound, the note holds the file's whole text, front matter included, and no longer the
  // bare body.
  EXPECT_EQ(row("saved")->markdown_content, saved_text);
  EXPECT_EQ(row("typed")->markdown_content, "typed in the app");
  EXPECT_EQ(row("typed")->file_path, std::nullopt);
  EXPECT_EQ(row("kept")->file_path, kept);
  // Still at 1, so the note with a good path was not written at all.
  EXPECT_EQ(row("kept")->updated_at, 1);
  EXPECT_EQ(row("foreign")->file_path, std::nullopt);

  // Nothing is left to bind; the refused note is refused again.
  EXPECT_EQ(run("link_nodes_to_files", {{"workspaceId", "w"}, {"vaultPath", vault_.string()}}, &printed), 0);
  EXPECT_TRUE(printed.has_out("[LinkNodes] Linked 0 nodes, 2 not found"));
}

TEST_F(VaultSync, LinkListsTenNeedsAndFiveMissesButCountsAll) {
  for (int n = 0; n < 12; ++n) {
    // The rising created_at gives the notes a fixed order, and the lists cut short below rely on
    // it. The ids are padded to two digits; the titles are not.
    note(fmt::format("n{:02}", n), fmt::format("Note {}", n), std::nullopt, std::nullopt, std::nullopt, "w", 100 + n);
  }
  // Files exist for notes 0 to 3, so notes 4 to 11 find none: 4 linked and 8 not found.
  for (int n = 0; n < 4; ++n) vault_file(fmt::format("note {}.md", n), "x");
  Output printed;
  EXPECT_EQ(run("link_nodes_to_files", {{"workspaceId", "w"}, {"vaultPath", vault_.string()}}, &printed), 4);
  EXPECT_EQ(printed.count_out("[LinkNodes] Need link: "), 10u);
  // The last of the ten listed, as the list starts at Note 0. Notes 10 and 11 are counted but not
  // printed.
  EXPECT_TRUE(printed.has_out("[LinkNodes] Need link: 'Note 9' -> current path: None"));
  EXPECT_EQ(printed.count_out("[LinkNodes] No file found for node: "), 5u);
  // The last of the five misses listed, which run from Note 4 to Note 8. The name looked for is
  // the title in lower case.
  EXPECT_TRUE(printed.has_out("[LinkNodes] No file found for node: 'Note 8' (looking for 'note 8.md')"));
  EXPECT_TRUE(printed.has_out("[LinkNodes] Linked 4 nodes, 8 not found"));
}

// Both titles fit twin.md once case is ignored. The older note is bound first, and the second then
// breaks the unique constraint on the path. That is reported for this note alone, and the call
// still answers with the one link made.
TEST_F(VaultSync, LinkSecondOfTwoEqualTitlesFailsOnTheUniquePath) {
  const std::string file = vault_file("twin.md", "twin");
  note("a", "Twin", std::nullopt, std::nullopt, std::nullopt, "w", 100);
  note("b", "TWIN", std::nullopt, std::nullopt, std::nullopt, "w", 200);
  Output printed;
  EXPECT_EQ(run("link_nodes_to_files", {{"workspaceId", "w"}, {"vaultPath", vault_.string()}}, &printed), 1);
  EXPECT_EQ(row("a")->file_path, file);
  EXPECT_NE(printed.err.find("[LinkNodes] Failed to link TWIN to its file: "), std::string::npos) << printed.err;
  EXPECT_NE(printed.err.find("UNIQUE constraint failed"), std::string::npos);
}

TEST_F(VaultSync, StepsRefuseAMissingVault) {
  const std::string missing = (tmp_ / "nowhere").string();
  EXPECT_EQ(err("link_nodes_to_files", {{"workspaceId", "w"}, {"vaultPath", missing}}), "Vault path does not exist");
  EXPECT_EQ(err("sync_missing_files", {{"workspaceId", "w"}, {"vaultPath", missing}}), "Vault path does not exist");
  // An empty path is refused like a missing folder and is not taken for the current one.
  EXPECT_EQ(err("sync_missing_files", {{"workspaceId", "w"}, {"vaultPath", ""}}), "Vault path does not exist");
}

// --- missing files ---------------------------------------------------------------------------

TEST_F(VaultSync, SyncMissingMakesNotesOnTheGridAfterTheWorkspace) {
  const std::string known = vault_file("known.md", "known");
  // The three notes of "w" differ in their paths: one with its file, one with none, one whose file
  // does not exist. They fix both the count of paths held and the place where the grid goes on.
  note("k1", "known", known, "known", core::content_checksum("known"), "w", 100);
  note("k2", "unfiled", std::nullopt, "x", std::nullopt, "w", 101);
  note("k3", "Third", (vault_ / "third.md").string(), "x", std::nullopt, "w", 102);
  note("waiting", "Waiting", std::nullopt, "see [[Gamma]]", std::nullopt, "other", 103);
  // The answer 0 means that no edge was made: the link stays pending until a note titled Gamma
  // exists, which the step below brings about from another workspace.
  ASSERT_EQ(ok("sync_node_wikilinks", {{"nodeId", "waiting"}}), 0);  // its link waits for Gamma
  vault_file("Alpha.md", "alpha links [[Beta]] and [[known]]");
  vault_file("sub/Beta.md", "beta");
  vault_file("plan.final.md", "plan");
  vault_file("Gamma.md", "gamma");
  vault_file("bad.md", std::string("\xff\xfe"));
  // Files in the trash folder must not come back as notes; its dotted name keeps it out of the
  // walk.
  vault_file(".kavex-trash/old.md", "trashed");

  Output printed;
  const Json made = run("sync_missing_files", {{"workspaceId", "w"}, {"vaultPath", vault_.string()}}, &printed);
  ASSERT_EQ(made.size(), 4u) << made.dump();
  // Counts notes with a path and not files on disk: k1 and k3, although third.md does not exist.
  // k2 has no path.
  EXPECT_TRUE(printed.has_out("[SyncMissing] Found 2 existing nodes with file paths")) << printed.out;
  EXPECT_TRUE(printed.has_out("[SyncMissing] Created 4 new nodes"));
  EXPECT_EQ(printed.out.find("[SyncMissing] Restored"), std::string::npos);
  // Printed before the file is read, so the line also appears for a file that then fails.
  EXPECT_TRUE(printed.has_out("[SyncMissing] Creating node for: " + (vault_ / "bad.md").string()));
  EXPECT_NE(printed.err.find("[SyncMissing] Failed to read " + (vault_ / "bad.md").string() + ": "),
            std::string::npos) << printed.err;
  EXPECT_EQ(printed.out.find("Creating node for: " + known), std::string::npos);

  // In walk order, three notes already there: (850,100), (1100,100), (100,300), (350,300); the
  // file that failed to read took no place.
  const std::vector<std::pair<double, double>> grid{{850, 100}, {1100, 100}, {100, 300}, {350, 300}};
  std::map<std::string, Json> by_title;
  for (std::size_t n = 0; n < made.size(); ++n) {
    EXPECT_EQ(made[n]["canvas_x"], grid[n].first) << n;
    EXPECT_EQ(made[n]["canvas_y"], grid[n].second) << n;
    // Places are checked in the order of the answer, but titles by lookup, since the order of the
    // walk is not fixed.
    by_title[made[n]["title"]] = made[n];
    const std::string id = made[n]["id"];
    EXPECT_EQ(made[n]["workspace_id"], "w");
    EXPECT_EQ(made[n]["checksum"], core::content_checksum(made[n]["markdown_content"].get<std::string>()));
    // The links of a new note are already dealt with when the answer comes, so the hash noted for
    // them equals the checksum.
    EXPECT_EQ(text_of("SELECT wikilink_synced_hash FROM nodes WHERE id = ?", id), made[n]["checksum"]);
    EXPECT_EQ(row(id)->canvas_x, grid[n].first);
  }
  // Checked first because the lookups below would add an empty entry for a missing title instead
  // of failing.
  ASSERT_EQ(by_title.count("plan.final"), 1u);
  EXPECT_EQ(by_title["plan.final"]["file_path"], (vault_ / "plan.final.md").string());
  EXPECT_EQ(by_title["plan.final"]["width"], 200.0);
  EXPECT_EQ(by_title["plan.final"]["height"], 120.0);
  EXPECT_EQ(by_title["plan.final"]["node_type"], "note");
  const std::string alpha = by_title["Alpha"]["id"], beta = by_title["Beta"]["id"], gamma = by_title["Gamma"]["id"];
  EXPECT_EQ(edges_between(alpha, "k1"), 1);
  EXPECT_EQ(edges_between(alpha, beta), 1);  // Beta came after Alpha: its pending link resolved
  EXPECT_EQ(edges_between("waiting", gamma), 1);
  // Both kinds of waiting link are resolved: the one between two new files and the older one from
  // "waiting".
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_wikilinks"), 0);

  // A second run finds every file held.
  const Json again = run("sync_missing_files", {{"workspaceId", "w"}, {"vaultPath", vault_.string()}}, &printed);
  EXPECT_EQ(again, Json::array());
  // The two paths held before and the four made by the first run. bad.md has no note, so it is
  // tried again and fails again.
  EXPECT_TRUE(printed.has_out("[SyncMissing] Found 6 existing nodes with file paths"));
  EXPECT_TRUE(printed.has_out("[SyncMissing] Created 0 new nodes"));
}

// A deleted note comes back only for a regular file at its path, and takes in that file's text
// when it is not what the note held.
TEST_F(VaultSync, SyncMissingRevivesWithTheFileAsItIsNow) {
  const std::string back = vault_file("back.md", "back as it was");
  // The file differs from the checksum the note held when it was deleted, so the note must come
  // back with the file's present text.
  const std::string edited = vault_file("edited.md", "replaced while deleted");
  const std::string folder = (vault_ / "folder.md").string();
  // A folder may bear a name ending in .md. Something exists at the path, but no regular file, so
  // the note stays deleted.
  fs::create_directories(folder);
  const std::string linked = (vault_ / "linked.md").string();
  // The link leads to a readable file, so a check that followed links would bring this note back.
  fs::create_symlink(back, linked);
  note("back", "back", back, "back as it was", core::content_checksum("back as it was"));
  note("edited", "edited", edited, "old text", core::content_checksum("old text"));
  note("unsummed", "unsummed", vault_file("unsummed.md", "current"), "stale", std::nullopt);
  note("folder", "folder", folder, "x", std::nullopt);
  note("linked", "linked", linked, "x", std::nullopt);
  note("trashed", "trashed", (vault_ / "trashed.md").string(), "x", std::nullopt);
  vault_file(".kavex-trash/trashed.md", "x");
  // Without a condition this deletes every note at once, so each one that is live afterwards was
  // restored by the step.
  ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = 5").has_value());

  Output printed;
  const Json made = run("sync_missing_files", {{"workspaceId", "w"}, {"vaultPath", vault_.string()}}, &printed);
  // Restored notes are not part of the answer, which holds newly made ones. The folder and the
  // link did not become new notes either.
  EXPECT_EQ(made, Json::array()) << made.dump();
  EXPECT_TRUE(printed.has_out("[SyncMissing] Restored 3 soft-deleted nodes with existing files")) << printed.out;
  // Counted after the restoring, so it covers the three notes brought back and not those still
  // deleted.
  EXPECT_TRUE(printed.has_out("[SyncMissing] Found 3 existing nodes with file paths"));
  EXPECT_EQ(row("back")->deleted_at, std::nullopt);
  EXPECT_EQ(row("back")->updated_at, 1);  // unchanged: nothing but deleted_at written
  EXPECT_EQ(row("edited")->deleted_at, std::nullopt);
  EXPECT_EQ(row("edited")->markdown_content, "replaced while deleted");
  EXPECT_EQ(row("edited")->checksum, core::content_checksum("replaced while deleted"));
  EXPECT_GT(row("edited")->updated_at, 1);
  EXPECT_EQ(row("unsummed")->markdown_content, "current");
  for (const char* stays : {"folder", "linked", "trashed"}) EXPECT_TRUE(row(stays)->deleted_at.has_value()) << stays;
}

// The workspace is not checked beforehand: each file is tried, each insert breaks the foreign key,
// and the call still succeeds with an empty answer.
TEST_F(VaultSync, SyncMissingForAnUnknownWorkspaceCreatesNothing) {
  vault_file("a.md", "a");
  vault_file("b.md", "b");
  Output printed;
  const Json made = run("sync_missing_files", {{"workspaceId", "nobody"}, {"vaultPath", vault_.string()}}, &printed);
  EXPECT_EQ(made, Json::array());
  EXPECT_EQ(printed.count_out("[SyncMissing] Creating node for: "), 2u);
  std::size_t failures = 0;
  // Does for stderr what count_out does for stdout: one failure is expected for each of the two
  // files.
  for (std::size_t at = printed.err.find("[SyncMissing] Failed to create node: "); at != std::string::npos;
       at = printed.err.find("[SyncMissing] Failed to create node: ", at + 1)) {
    ++failures;
  }
  EXPECT_EQ(failures, 2u) << printed.err;
  EXPECT_NE(printed.err.find("FOREIGN KEY constraint failed"), std::string::npos);
  EXPECT_TRUE(printed.has_out("[SyncMissing] Created 0 new nodes"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 0);
}

// A failed insert keeps its place on the grid: the path is held by a note of another workspace.
TEST_F(VaultSync, SyncMissingFailedInsertUsesItsPlace) {
  const std::string taken = vault_file("a_taken.md", "taken");
  // File paths are unique across workspaces. The step does not see this path among the notes of
  // "w", tries to make a note for it and fails on the insert.
  note("theirs", "theirs", taken, "taken", std::nullopt, "other");
  vault_file("b.md", "b");
  Output printed;
  const Json made = run("sync_missing_files", {{"workspaceId", "w"}, {"vaultPath", vault_.string()}}, &printed);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_NE(printed.err.find("[SyncMissing] Failed to create node: "), std::string::npos);
  EXPECT_NE(printed.err.find("UNIQUE constraint failed"), std::string::npos);
  // The walk may meet either file first, so the order is read from the printed lines. "w" has no
  // notes, so the grid starts at index 0: after the failed insert b.md gets index 1 and x 350,
  // before it index 0 and x 100. A file that fails on reading, by contrast, takes no place.
  const bool taken_first = printed.out.find(taken) < printed.out.find((vault_ / "b.md").string());
  EXPECT_EQ(made[0]["canvas_x"], taken_first ? 350.0 : 100.0);
}

}  // namespace
}  // namespace kavex::testing
