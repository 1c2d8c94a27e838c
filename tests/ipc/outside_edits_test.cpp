// Through the driver on a real vault: a note file edited in another editor keeps its outside
// version when the program saves over it, and says so in an event; a retitle rewrites only the
// links to its own note.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc_driver.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {
namespace {

using Json = nlohmann::ordered_json;

class OutsideEditsFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(vault_);
    {
      IpcDriver first(home_.path());
      auto exit = first.finish();
      ASSERT_EQ(exit.status, 0) << exit.err;
    }
    exec_sql(home_ / "app.kavex.desktop/kavex.db",
             "INSERT INTO workspaces (id, name, vault_path, sync_enabled, created_at, updated_at) VALUES "
             "('w1', 'Notes', '" + vault_.string() + "', 1, 1, 1)");
    driver_.emplace(home_.path());
  }

  Json ok(std::string_view cmd, const Json& args) {
    const std::string line = driver_->call(Json{{"cmd", cmd}, {"args", args}}.dump());
    const Json answer = Json::parse(line, nullptr, false);
    EXPECT_TRUE(answer.is_object() && answer.contains("ok")) << cmd << " answered " << line;
    return answer.is_object() && answer.contains("ok") ? answer["ok"] : Json();
  }
  // A note read from its file in the vault, as an import makes it: the row knows the file's bytes.
  Json from_file(const std::string& name, const std::string& bytes) {
    write_file(vault_ / name, bytes);
    return ok("create_node_from_file", {{"filePath", (vault_ / name).string()}, {"workspaceId", "w1"}});
  }
  // The event lines met so far (the driver keeps them beside the log lines).
  std::vector<std::string> events() const {
    std::vector<std::string> found;
    for (const auto& line : driver_->others()) {
      if (line.starts_with("{\"event\":")) found.push_back(line);
    }
    return found;
  }
  std::string stderr_at_exit() {
    auto exit = driver_->finish();
    EXPECT_EQ(exit.status, 0);
    driver_.reset();
    return exit.err;
  }

  TempDir home_;
  std::filesystem::path vault_ = home_ / "vault";
  std::optional<IpcDriver> driver_;
};

TEST_F(OutsideEditsFlow, ASaveOverAnOutsideEditKeepsItInTheTrash) {
  const Json a = from_file("A.md", "first\n");
  ASSERT_TRUE(a.is_object());
  write_file(vault_ / "A.md", "first\nadded in another editor\n");
  const Json sum = ok("update_node_content", {{"id", a["id"]}, {"content", "mine"}});
  EXPECT_EQ(sum, sha256sum_of(vault_ / "A.md"));
  EXPECT_EQ(read_file(vault_ / "A.md"), "mine");
  const auto kept = vault_ / ".kavex-trash" / "A.md.1";
  EXPECT_EQ(read_file(kept), "first\nadded in another editor\n");
  // The interface hears of it, naming both files, before the answer.
  const Json event = {{"event", "vault-file-kept"},
                      {"payload", {{"path", (vault_ / "A.md").string()}, {"kept_path", kept.string()}}}};
  EXPECT_EQ(events(), std::vector<std::string>{event.dump()});
  ok("update_node_content", {{"id", a["id"]}, {"content", "mine again"}});  // its own bytes: nothing kept
  EXPECT_FALSE(std::filesystem::exists(vault_ / ".kavex-trash" / "A.md.2"));
  EXPECT_EQ(events().size(), 1u);
  const std::string err = stderr_at_exit();
  EXPECT_NE(err.find("[FileSync] Kept the outside version of " + (vault_ / "A.md").string() + " as " +
                     kept.string() + "\n"),
            std::string::npos)
      << err;
}

// Used to rewrite [[b/Same]] as well, which then named the retitled note's new title.
TEST_F(OutsideEditsFlow, ARetitleRewritesOnlyTheLinksToTheRetitledNote) {
  std::filesystem::create_directories(vault_ / "a");
  std::filesystem::create_directories(vault_ / "b");
  const Json a = from_file("a/Same.md", "one");
  const Json b = from_file("b/Same.md", "two");
  const Json l = from_file("L.md", "[[a/Same]] and [[b/Same]]");
  ASSERT_TRUE(a.is_object() && b.is_object() && l.is_object());
  const Json r = ok("update_node_title", {{"id", a["id"]}, {"title", "New"}});
  const Json expected = {{"filePath", (vault_ / "a" / "New.md").string()},
                         {"relinked", Json::array({{{"id", l["id"]}, {"content", "[[a/New]] and [[b/Same]]"}}})},
                         {"left", Json::array()},
                         {"content", nullptr},
                         {"checksum", nullptr}};
  EXPECT_EQ(r.dump(), expected.dump());
  EXPECT_EQ(read_file(vault_ / "L.md"), "[[a/New]] and [[b/Same]]");
  EXPECT_EQ(read_file(vault_ / "a" / "New.md"), "one");
  EXPECT_EQ(ok("sync_node_wikilinks", {{"nodeId", l["id"]}}), 0);  // both edges are where they were
  EXPECT_EQ(ok("get_edges", {{"workspaceId", "w1"}}).size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(vault_ / ".kavex-trash"));  // the program's own bytes: nothing kept
}

}  // namespace
}  // namespace kavex::testing
