// Workspaces and edit locks through the headless driver on a fresh data folder: the commands'
// answers, a deletion with files that removes only what the workspace owns, and lock refusals by
// another process and by our own second handle.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "ipc_driver.hpp"
#include "support/lock_holder.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Drives the workspace, node and lock commands as JSON lines and compares the decoded answers with
// what is really on disk. Each test gets its own data folder and driver, makes the vault directory
// itself, then creates workspace w and sets its vault path before adding notes, because a note's
// file must lie within a workspace vault. One test follows a workspace to its deletion, the other
// follows a file lock from refusal through saving to release. State carries over from call to call
// within a test, so the order of the calls matters.
class WorkspacesThroughDriver : public ::testing::Test {
 protected:
  // Returns the whole answer, with its "ok" or "err" key, so refusals can be compared as easily as
  // results. A line that is not JSON makes the parse throw, which fails the test.
  Json call(std::string_view cmd, const Json& args) {
    return Json::parse(driver_.call(Json{{"cmd", cmd}, {"args", args}}.dump()));
  }
  // Sends no text, only a title and a file. A refused creation records a failure but does not stop
  // the test, and the id comes back empty.
  std::string note(const std::string& title, const fs::path& file, const std::string& workspace = "w") {
    const Json made = call("create_node", {{"input",
                                            {{"title", title},
                                             {"file_path", file.string()},
                                             {"workspace_id", workspace},
                                             {"canvas_x", 0},
                                             {"canvas_y", 0}}}});
    EXPECT_TRUE(made.contains("ok")) << made;
    return made.contains("ok") ? std::string(made["ok"]["id"]) : "";
  }

  // Declaration order matters: the vault path and the driver are both built from this folder, and
  // destruction in reverse order ends the driver before the folder object goes.
  TempDir home_;
  fs::path vault_ = home_ / "vault";
  IpcDriver driver_{home_.path()};
};

TEST_F(WorkspacesThroughDriver, CommandsAndADeletionThatRemovesOnlyWhatTheWorkspaceOwns) {
  fs::create_directories(vault_ / "sub");
  write_file(vault_ / "a.md", "a");
  write_file(vault_ / "sub/b.md", "b");
  // This file lies beside the vault, not in it, and must survive the deletion below.
  write_file(home_ / ".profile.md", "mine");
  const Json made = call("create_workspace", {{"input", {{"id", "w"}, {"name", " Notes "}}}});
  ASSERT_TRUE(made.contains("ok")) << made;
  EXPECT_EQ(made["ok"]["name"], " Notes ");
  EXPECT_EQ(call("set_workspace_vault_path", {{"id", "w"}, {"vaultPath", ""}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(call("get_workspace", {{"id", "w"}})["ok"]["vault_path"], "");  // stored as given
  EXPECT_EQ(call("create_workspace", {{"input", {{"id", "w"}, {"name", "Again"}}}}),
            Json({{"err", "Database error: UNIQUE constraint failed: workspaces.id"}}));
  // An unknown id is no error here: the answer is the same as for a rename that worked.
  EXPECT_EQ(call("rename_workspace", {{"id", "ghost"}, {"newName", "x"}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(call("set_workspace_vault_path", {{"id", "w"}, {"vaultPath", vault_.string()}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(call("set_workspace_sync", {{"id", "w"}, {"syncEnabled", true}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(call("get_workspace", {{"id", "w"}})["ok"]["vault_path"], vault_.string());

  note("a", vault_ / "a.md");
  note("b", vault_ / "sub/b.md");
  // A note is no longer given a file outside its vault, but a row of an older release may name one.
  EXPECT_EQ(call("create_node", {{"input", {{"title", "profile"}, {"file_path", (home_ / ".profile.md").string()},
                                            {"workspace_id", "w"}, {"canvas_x", 0}, {"canvas_y", 0}}}}),
            Json({{"err", "Access denied: path is not within any workspace vault"}}));
  // Written straight into the table, since the command has just refused this path. The deletion
  // then meets three notes, two with files inside the vault and one outside.
  exec_sql(home_ / "app.kavex.desktop/kavex.db",
           "INSERT INTO nodes (id, title, file_path, node_type, canvas_x, canvas_y, width, height, z_index, "
           "workspace_id, created_at, updated_at) VALUES ('profile', 'profile', '" + (home_ / ".profile.md").string() +
           "', 'note', 0, 0, 200, 120, 0, 'w', 1, 1)");
  EXPECT_EQ(call("delete_workspace", {{"id", "w"}, {"deleteFiles", true}}), Json({{"ok", nullptr}}));
  const std::string v = vault_.string();
  EXPECT_NE(driver_.err_so_far().find("Not deleting " + (home_ / ".profile.md").string() +
                                      ": outside the workspace vault\n"),
            std::string::npos)
      << driver_.err_so_far();
  EXPECT_FALSE(fs::exists(vault_ / "a.md"));
  EXPECT_FALSE(fs::exists(vault_ / "sub/b.md"));
  EXPECT_EQ(read_file(home_ / ".profile.md"), "mine");
  EXPECT_EQ(call("get_workspace", {{"id", "w"}}), Json({{"ok", nullptr}}));
  // The profile row goes with its workspace even though its file is kept.
  EXPECT_EQ(call("get_nodes", Json::object()), Json({{"ok", Json::array()}}));
  const auto out = driver_.others();
  // The count covers a.md and sub/b.md; the file that was kept is not in it.
  EXPECT_NE(std::find(out.begin(), out.end(), "Deleted 2 files from workspace w"), out.end());
}

TEST_F(WorkspacesThroughDriver, EditLocksRefuseOtherHandlesAndLetTheHoldersSaveThrough) {
  fs::create_directories(vault_);
  write_file(vault_ / "n.md", "---\ntitle: n\n---\nold");
  write_file(vault_ / "held.md", "held");
  ASSERT_TRUE(call("create_workspace", {{"input", {{"id", "w"}, {"name", "W"}}}}).contains("ok"));
  ASSERT_EQ(call("set_workspace_vault_path", {{"id", "w"}, {"vaultPath", vault_.string()}}), Json({{"ok", nullptr}}));
  ASSERT_EQ(call("set_workspace_sync", {{"id", "w"}, {"syncEnabled", true}}), Json({{"ok", nullptr}}));
  const std::string n = note("n", vault_ / "n.md");
  const std::string held = note("held", vault_ / "held.md");

  // A path with no file counts as available.
  EXPECT_EQ(call("check_file_available", {{"path", (vault_ / "missing.md").string()}}), Json({{"ok", true}}));
  {
    // The block limits the child's lifetime to these two refusals. Checking that it holds the lock
    // comes first, as otherwise they would prove nothing.
    LockingChild child(vault_ / "held.md", Holder::Flock);
    ASSERT_TRUE(child.holds());
    EXPECT_EQ(call("acquire_edit_lock", {{"nodeId", held}}),
              Json({{"err", "File is being edited in another application"}}));
    EXPECT_EQ(call("check_file_available", {{"path", (vault_ / "held.md").string()}}), Json({{"ok", false}}));
  }

  ASSERT_EQ(call("acquire_edit_lock", {{"nodeId", n}}), Json({{"ok", nullptr}}));
  // The inner braces build a one-element array, so the refused attempt on the held note left no
  // entry behind.
  EXPECT_EQ(call("get_locked_nodes", Json::object()), Json({{"ok", {n}}}));
  EXPECT_EQ(call("check_file_available", {{"path", (vault_ / "n.md").string()}}), Json({{"ok", false}}));
  // The read fails at once instead of waiting for the lock, and the system's error text ends the
  // message.
  EXPECT_EQ(call("read_file_content", {{"path", (vault_ / "n.md").string()}}),
            Json({{"err", "Failed to read " + (vault_ / "n.md").string() + ": Resource temporarily unavailable"}}));
  // The holder's own save goes through its lock and keeps the front matter.
  const Json saved = call("update_node_content", {{"id", n}, {"content", "new"}});
  ASSERT_TRUE(saved.contains("ok")) << saved;
  // Read while the lock is still held, so the new text is on disk before the release.
  EXPECT_EQ(read_file(vault_ / "n.md"), "---\ntitle: n\n---\nnew");
  EXPECT_EQ(call("release_edit_lock", {{"nodeId", n}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(call("get_locked_nodes", Json::object()), Json({{"ok", Json::array()}}));
  // Shows that the release freed the file itself and did not just empty the list.
  EXPECT_EQ(call("check_file_available", {{"path", (vault_ / "n.md").string()}}), Json({{"ok", true}}));
}

}  // namespace
}  // namespace kavex::testing
