// The vault import through the driver on a fresh data folder: the answer, the stored notes and
// edges, the exact lines, a second run, an unknown workspace and the removal of originals.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ipc_driver.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// These checks run one vault through import_vault several times in a single driver, so each step
// relies on the database and files the earlier ones left. Requests are built as JSON text, and
// answers are parsed and compared with the files on disk, the edges and the log lines. The first
// run stores two notes, the second finds them already held, and a separate folder then goes
// through a failed import followed by one that removes its file. The driver's exit status and
// error text are read last, once it has finished.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The workspace is passed as Json so that one helper can send either null, meaning no workspace,
// or an id string.
std::string import_request(const fs::path& path, const Json& workspace, bool remove) {
  return Json{{"cmd", "import_vault"},
              {"args", {{"path", path.string()}, {"workspaceId", workspace}, {"deleteOriginals", remove}}}}
      .dump();
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(VaultImportDriver, LinkedNotesTheirGridEdgesAndLines) {
  TempDir home;
  const fs::path v = home / "vault";
  write(v / "one.md", "[[two]]\n");
  write(v / "two.md", "[[one]]\n");
  // The byte 0xFF occurs nowhere in valid UTF-8, so this file is found but cannot become a note.
  write(v / "bad.md", "\xFF");
  IpcDriver driver(home.path());

  const Json first = Json::parse(driver.call(import_request(v, nullptr, false)));
  // Indexing a const Json with an absent key is undefined, so "ok" has to be asserted before the
  // lookups below.
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  const Json& nodes = first["ok"]["nodes"];
  ASSERT_EQ(nodes.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // Notes sit 250 apart on one row: the first at 100, the second at 100 + 250 = 350.
    EXPECT_EQ(nodes[i]["canvas_x"], i == 0 ? 100.0 : 350.0);
    EXPECT_EQ(nodes[i]["canvas_y"], 100.0);
    EXPECT_EQ(nodes[i]["checksum"], sha256sum_of(nodes[i]["file_path"].get<std::string>()));
  }
  EXPECT_EQ(first["ok"]["skipped"],
            (Json::array({{{"path", (v / "bad.md").string()}, {"reason", "stream did not contain valid UTF-8"}}})));
  const Json edges = Json::parse(driver.call(R"({"cmd":"debug_get_all_edges","args":{}})"))["ok"];
  // The two files link to each other, yet one edge is expected for the pair. Its direction is left
  // open below.
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0]["link_type"], "wikilink");
  EXPECT_TRUE((edges[0]["source_node_id"] == nodes[0]["id"] && edges[0]["target_node_id"] == nodes[1]["id"]) ||
              (edges[0]["source_node_id"] == nodes[1]["id"] && edges[0]["target_node_id"] == nodes[0]["id"]));
  const auto& lines = driver.others();
  EXPECT_TRUE(has(lines, "Importing vault from: \"" + v.string() + "\", workspace_id: None, delete_originals: false"));
  EXPECT_TRUE(has(lines, "Total files found: 3"));
  // The unreadable bad.md appears in the answer's skipped list but not in this line's skipped
  // count, which stays 0.
  EXPECT_TRUE(has(lines, "Import complete: 2 nodes imported, 0 skipped, 1 edges created, 0 duplicates removed"));

  const Json second = Json::parse(driver.call(import_request(v, nullptr, false)));
  EXPECT_TRUE(second["ok"]["nodes"].empty());
  // The gathered lines include those of the first run, and this text differs from that run's
  // summary, so an old line cannot satisfy the check.
  EXPECT_TRUE(has(driver.others(), "Import complete: 0 nodes imported, 2 skipped, 0 edges created, 0 duplicates removed"));

  // An unknown workspace: every file skipped with the foreign-key text, no file removed.
  const Json unknown = Json::parse(driver.call(import_request(home / "vault", "nowhere", true)));
  ASSERT_TRUE(unknown.contains("ok")) << unknown.dump();
  // The two imported ones are held by live notes; only bad.md is tried again.
  EXPECT_EQ(unknown["ok"]["skipped"].size(), 1u);
  const fs::path w = home / "other";
  write(w / "a.md", "a");
  const Json foreign = Json::parse(driver.call(import_request(w, "nowhere", true)));
  ASSERT_EQ(foreign["ok"]["skipped"].size(), 1u);
  EXPECT_NE(foreign["ok"]["skipped"][0]["reason"].get<std::string>().find("FOREIGN KEY constraint failed"),
            std::string::npos);
  // Removal was requested, but a file whose note could not be stored must survive.
  EXPECT_TRUE(fs::exists(w / "a.md"));

  // With deleteOriginals the notes keep no path and the files go.
  const Json removed = Json::parse(driver.call(import_request(w, nullptr, true)));
  // The same file failed just before under the unknown workspace; importing it now shows that the
  // failure left nothing behind to block it.
  ASSERT_EQ(removed["ok"]["nodes"].size(), 1u);
  EXPECT_TRUE(removed["ok"]["nodes"][0]["file_path"].is_null());
  EXPECT_TRUE(removed["ok"]["nodes"][0]["checksum"].is_null());
  EXPECT_FALSE(fs::exists(w / "a.md"));
  EXPECT_TRUE(has(driver.others(), "Deleted original file: \"" + (w / "a.md").string() + "\""));
  EXPECT_TRUE(has(driver.others(), "Deleted 1 original files after import"));
  EXPECT_TRUE(has(driver.others(),
                  "Import complete: 1 nodes imported, 0 skipped, 0 edges created, 0 duplicates removed, 1 files deleted"));

  EXPECT_EQ(Json::parse(driver.call(import_request(home / "missing", nullptr, false))),
            (Json{{"err", "Vault path does not exist"}}));
  const auto exit = driver.finish();
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_NE(exit.err.find("Skipping " + (v / "bad.md").string() + ": stream did not contain valid UTF-8"),
            std::string::npos)
      << exit.err;
}

}  // namespace
}  // namespace kavex::testing
