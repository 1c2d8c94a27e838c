// Only note files move or take a save: a note whose file_path names a vault itself, a folder or a
// link leaves the file system alone and says so; a save through a link is refused.

#include <gtest/gtest.h>

#include <filesystem>

#include "nodes/graph_fixture.hpp"

namespace kavex::testing {
namespace {

namespace fs = std::filesystem;

class NoteFileKinds : public Graph {
 protected:
  void SetUp() override {
    Graph::SetUp();
    vault_ = dir_ / "vault";
    write_file(vault_ / "keep.md", "keep");
    write_file(vault_ / "folder/inner.md", "inner");
    add_workspace("w", vault_);
    ASSERT_TRUE(pool().execute("UPDATE workspaces SET sync_enabled = 1").has_value());
  }
  // Everything below the test folder, so that any move or rename shows.
  std::vector<std::string> tree() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) out.push_back(e.path().string());
    std::ranges::sort(out);
    return out;
  }
  fs::path vault_;
};

TEST_F(NoteFileKinds, AVaultOrAFolderIsNeverMovedRenamedOrWritten) {
  for (const auto& place : {vault_, vault_ / "folder"}) {
    SCOPED_TRACE(place.string());
    add_note({.id = "x", .file_path = place.string(), .workspace_id = "w"});
    const auto before = tree();

    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(ok("update_node_content", {{"id", "x"}, {"content", "saved"}}).is_null());
    EXPECT_EQ(row("x")->markdown_content, "saved");
    EXPECT_TRUE(ok("update_node_title", {{"id", "x"}, {"title", "Gone"}})["filePath"].is_null());
    EXPECT_EQ(row("x")->title, "Gone");
    EXPECT_TRUE(ok("delete_node", {{"id", "x"}}).is_null());
    EXPECT_TRUE(row("x")->deleted_at.has_value());
    ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = NULL WHERE id = 'x'").has_value());
    EXPECT_EQ(ok("delete_nodes", {{"ids", {"x"}}}), Json({"x"}));
    const std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(tree(), before);
    const std::string line = "Not a note file: " + place.string() + "\n";
    std::size_t count = 0;
    for (auto at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 4u) << said;  // the save, the retitle, each delete
    ASSERT_TRUE(pool().execute("DELETE FROM nodes WHERE id = 'x'").has_value());
  }
}

TEST_F(NoteFileKinds, ASaveThroughALinkIsRefusedAndChangesNothing) {
  add_note({.id = "keep", .file_path = (vault_ / "keep.md").string(), .workspace_id = "w"});
  fs::create_symlink(vault_ / "keep.md", vault_ / "link.md");
  add_note({.id = "l", .file_path = (vault_ / "link.md").string(), .workspace_id = "w"});
  EXPECT_EQ(err("update_node_content", {{"id", "l"}, {"content", "through"}}),
            "Refusing to write through a symbolic link: " + (vault_ / "link.md").string());
  EXPECT_EQ(read_file(vault_ / "keep.md"), "keep");
  EXPECT_EQ(row("l")->markdown_content, "text");
  EXPECT_TRUE(fs::is_symlink(vault_ / "link.md"));

  // Nor does a retitle or a delete move the link or what it names.
  const auto before = tree();
  EXPECT_TRUE(ok("update_node_title", {{"id", "l"}, {"title", "Moved"}})["filePath"].is_null());
  EXPECT_TRUE(ok("delete_node", {{"id", "l"}}).is_null());
  EXPECT_EQ(tree(), before);
}

}  // namespace
}  // namespace kavex::testing
