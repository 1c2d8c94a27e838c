// The workspace sync action through the driver on a fresh data folder, its steps in the
// interface's order: link, refresh, export, missing files, wikilinks.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "ipc_driver.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// One vault and three notes go through the whole sync sequence, and every step depends on the
// state left by the one before. Linking pairs notes with files, exporting gives the remaining
// notes files, and the missing-file step turns unclaimed files into notes, whose ids are then used
// to check the edges. Return counts, log lines and stored text are compared along the way, and the
// error output is examined after the driver has finished.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(VaultSyncDriver, TheSyncActionInTheInterfacesOrder) {
  TempDir home;
  const fs::path v = home / "vault";
  // The file name differs from the note title "Meeting Notes" in case, so linking them depends on
  // a match that ignores case.
  write(v / "meeting notes.md", "meeting [[Hub]]\n");
  write(v / "typed.md", "the file's text\n");
  write(v / "Alpha.md", "alpha\n");
  write(v / "sub" / "Beta.md", "beta [[Alpha]]\n");
  write(v / "bad.md", "\xFF");
  // The trash folder's file must stay out of every step: the scan below counts 5 files, which are
  // the other five written here, bad.md included.
  write(v / ".kavex-trash" / "old.md", "old\n");
  IpcDriver driver(home.path());
  const auto call = [&](const std::string& cmd, const Json& args) {
    return Json::parse(driver.call(Json{{"cmd", cmd}, {"args", args}}.dump()));
  };
  ASSERT_TRUE(call("create_workspace", {{"input", {{"id", "w1"}, {"name", "Notes"}}}}).contains("ok"));
  ASSERT_TRUE(call("set_workspace_vault_path", {{"id", "w1"}, {"vaultPath", v.string()}}).contains("ok"));
  // ASSERT macros need a function returning void; this one returns the new id, so it uses EXPECT
  // and prints the answer on failure.
  const auto create = [&](const std::string& title, const std::string& text) {
    const Json made = call("create_node", {{"input", {{"title", title}, {"markdown_content", text},
                                                      {"workspace_id", "w1"}, {"canvas_x", 0}, {"canvas_y", 0}}}});
    EXPECT_TRUE(made.contains("ok")) << made.dump();
    return made["ok"]["id"].get<std::string>();
  };
  const std::string meeting = create("Meeting Notes", "");
  const std::string typed = create("Typed", "typed in the app");
  const std::string hub = create("Hub", "see [[Alpha]]");

  // 1. Link: the empty note takes its file; the typed one is refused and keeps its text.
  EXPECT_EQ(call("link_nodes_to_files", {{"workspaceId", "w1"}, {"vaultPath", v.string()}}), (Json{{"ok", 1}}));
  EXPECT_TRUE(has(driver.others(),
                  "[LinkNodes] Workspace has 3 total nodes, 3 need linking (no path or path invalid)"));
  EXPECT_TRUE(has(driver.others(), "[LinkNodes] Need link: 'Typed' -> current path: None"));
  EXPECT_TRUE(has(driver.others(), "[LinkNodes] Found 5 md files in vault"));
  EXPECT_TRUE(has(driver.others(), "[LinkNodes] Linked 'Meeting Notes' -> " + (v / "meeting notes.md").string()));
  EXPECT_TRUE(has(driver.others(), "[LinkNodes] No file found for node: 'Hub' (looking for 'hub.md')"));
  // "Not found" covers Hub alone. Typed did have a matching file, so its refusal is reported
  // separately in the error output checked at the end.
  EXPECT_TRUE(has(driver.others(), "[LinkNodes] Linked 1 nodes, 1 not found"));

  // 2. Refresh: the linked file is what the note holds now.
  EXPECT_EQ(call("refresh_workspace", {{"workspaceId", "w1"}}), (Json{{"ok", 0}}));
  EXPECT_TRUE(has(driver.others(), "[RefreshWorkspace] Updated 0 nodes"));

  // 3. Export: the two notes without a file get one.
  EXPECT_EQ(call("export_nodes_to_files", {{"workspaceId", "w1"}}), (Json{{"ok", 2}}));

  // 4. Missing files: three new notes after the three there, in walk order; bad.md takes no place.
  const Json made = call("sync_missing_files", {{"workspaceId", "w1"}, {"vaultPath", v.string()}});
  ASSERT_TRUE(made.contains("ok")) << made.dump();
  ASSERT_EQ(made["ok"].size(), 3u) << made.dump();
  // Positions continue from the number of existing notes, five to a row, 250 apart across and 200
  // down. Index 3 gives 100 + 3 * 250 = 850, index 4 gives 1100, and index 5 starts the second row
  // at 100, 300.
  const std::vector<std::pair<double, double>> grid{{850, 100}, {1100, 100}, {100, 300}};
  // The walk order is not fixed by the test, so positions are checked by index but the notes
  // themselves are looked up by title.
  std::map<std::string, Json> by_title;
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& n = made["ok"][i];
    EXPECT_EQ(n["canvas_x"], grid[i].first);
    EXPECT_EQ(n["canvas_y"], grid[i].second);
    EXPECT_EQ(n["checksum"], sha256sum_of(n["file_path"].get<std::string>()));
    by_title[n["title"].get<std::string>()] = n;
  }
  // Each title must be present before the lookups below, because operator[] on the map would
  // quietly insert a null entry for an absent one.
  ASSERT_EQ(by_title.count("Alpha") + by_title.count("Beta") + by_title.count("typed"), 3u);
  EXPECT_EQ(by_title["Beta"]["file_path"], (v / "sub" / "Beta.md").string());
  EXPECT_EQ(by_title["typed"]["markdown_content"], "the file's text\n");
  EXPECT_TRUE(has(driver.others(), "[SyncMissing] Found 3 existing nodes with file paths"));
  EXPECT_TRUE(has(driver.others(), "[SyncMissing] Created 3 new nodes"));
  // This line is logged even for bad.md, which then fails to be read, so it does not mean that a
  // note was created.
  EXPECT_TRUE(has(driver.others(), "[SyncMissing] Creating node for: " + (v / "bad.md").string()));

  // 5. Wikilinks: only Meeting Notes' link is new; Hub's link to Alpha was resolved in step 4.
  EXPECT_EQ(call("sync_all_wikilinks", {{"workspaceId", "w1"}}), (Json{{"ok", 1}}));
  const Json edges = call("debug_get_all_edges", Json::object())["ok"];
  // Counts edges between two notes in either direction, so a duplicate stored the other way round
  // would give 2 and fail.
  const auto joined = [&](const std::string& a, const std::string& b) {
    return std::count_if(edges.begin(), edges.end(), [&](const Json& e) {
      return (e["source_node_id"] == a && e["target_node_id"] == b) ||
             (e["source_node_id"] == b && e["target_node_id"] == a);
    });
  };
  const std::string alpha = by_title["Alpha"]["id"], beta = by_title["Beta"]["id"];
  EXPECT_EQ(joined(hub, alpha), 1);
  EXPECT_EQ(joined(beta, alpha), 1);
  EXPECT_EQ(joined(meeting, hub), 1);
  // With one edge for each of the three pairs above, a total of 3 rules out any further edge.
  EXPECT_EQ(edges.size(), 3u) << edges.dump();

  const Json notes = call("get_nodes", Json::object())["ok"];
  for (const Json& n : notes) {
    // Typed keeps what was written in the app, although the vault has a file of the same name;
    // Meeting Notes was empty and took its file's text.
    if (n["id"] == typed) {
      EXPECT_EQ(n["markdown_content"], "typed in the app");
    } else if (n["id"] == meeting) {
      EXPECT_EQ(n["markdown_content"], "meeting [[Hub]]\n");
    }
  }
  const auto exit = driver.finish();
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_NE(exit.err.find("[LinkNodes] Not linking 'Typed': its text differs from " + (v / "typed.md").string()),
            std::string::npos) << exit.err;
  EXPECT_NE(exit.err.find("[SyncMissing] Failed to read " + (v / "bad.md").string() +
                          ": stream did not contain valid UTF-8"),
            std::string::npos) << exit.err;
}

}  // namespace
}  // namespace kavex::testing
