// Wikilinks and note files end to end through the driver, on a real vault folder: a link that
// waits for its note, saving a text into a file with front matter, retitling with rename and
// relink, and deleting a wikilink edge.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/checksum.hpp"
#include "ipc_driver.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {
namespace {

using Json = nlohmann::ordered_json;


class WikilinkFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(vault_);
    // The driver makes the current file first; the workspace row goes in while it is stopped.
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

  // The whole answer line of `cmd` with `args`.
  std::string call(std::string_view cmd, const Json& args) {
    return driver_->call(Json{{"cmd", cmd}, {"args", args}}.dump());
  }
  // The result of a call that must succeed; null when it did not.
  Json ok(std::string_view cmd, const Json& args) {
    const std::string line = call(cmd, args);
    const Json answer = Json::parse(line, nullptr, false);
    EXPECT_TRUE(answer.is_object() && answer.contains("ok")) << cmd << " answered " << line;
    return answer.is_object() && answer.contains("ok") ? answer["ok"] : Json();
  }

  // create_node of workspace w1 with `text`, and `file` inside the vault when not empty.
  Json create(const std::string& title, const std::optional<std::string>& text, const std::string& file = {}) {
    Json input{{"title", title}, {"canvas_x", 10}, {"canvas_y", 20}, {"workspace_id", "w1"}};
    if (text) input["markdown_content"] = *text;
    if (!file.empty()) input["file_path"] = (vault_ / file).string();
    return ok("create_node", {{"input", input}});
  }
  Json node(const std::string& id) { return ok("get_node", {{"id", id}}); }
  Json edges() { return ok("get_edges", {{"workspaceId", "w1"}}); }

  TempDir home_;
  std::filesystem::path vault_ = home_ / "vault";
  std::optional<IpcDriver> driver_;
};

TEST_F(WikilinkFlow, ALinkWaitsForItsNoteAndResolvesWhenItIsCreated) {
  write_file(vault_ / "A.md", "see [[B]]");
  const Json a = create("A", "see [[B]]", "A.md");
  ASSERT_TRUE(a.is_object());
  const std::string aid = a["id"];
  // The record as stored: everything but the id and the times is what was asked for.
  const Json expected_a = {{"id", aid}, {"title", "A"}, {"file_path", (vault_ / "A.md").string()},
                           {"markdown_content", "see [[B]]"}, {"node_type", "note"}, {"canvas_x", 10.0},
                           {"canvas_y", 20.0}, {"width", 200.0}, {"height", 120.0}, {"z_index", 0},
                           {"color_theme", nullptr}, {"is_collapsed", false}, {"tags", nullptr},
                           {"workspace_id", "w1"}, {"checksum", nullptr}, {"created_at", a["created_at"]},
                           {"updated_at", a["created_at"]}, {"deleted_at", nullptr}};
  EXPECT_EQ(a.dump(), expected_a.dump());
  EXPECT_EQ(edges(), Json::array());

  const Json b = create("B", std::nullopt, "B.md");
  ASSERT_TRUE(b.is_object());
  const Json e = edges();
  ASSERT_EQ(e.size(), 1u) << e.dump();
  const Json expected_edge = {{"id", e[0]["id"]}, {"source_node_id", aid}, {"target_node_id", b["id"]},
                              {"label", nullptr}, {"link_type", "wikilink"}, {"weight", 1.0},
                              {"color", nullptr}, {"storyline_id", nullptr}, {"created_at", e[0]["created_at"]},
                              {"directed", true}};
  EXPECT_EQ(e[0].dump(), expected_edge.dump());
  // Creating works on the database only: no file is written or made.
  EXPECT_EQ(read_file(vault_ / "A.md"), "see [[B]]");
  EXPECT_FALSE(std::filesystem::exists(vault_ / "B.md"));
}

TEST_F(WikilinkFlow, SavingATextKeepsTheFilesFrontMatterAndAnswersItsChecksum) {
  write_file(home_ / "outside.md", "---\nk: v\n---\nold");
  static const struct {
    const char* name;
    std::string file;  // relative to the vault, or "../" for the file beside it
    const char* old_file;
    const char* content;
    const char* written;  // the file afterwards
    bool written_back;
  } kCases[] = {
      {"LF", "lf.md", "---\ntitle: A\n---\n\nOld text\n", "New [[X]]", "---\ntitle: A\n---\nNew [[X]]", true},
      {"CRLF", "crlf.md", "---\r\ntitle: A\r\n---\r\n\r\nOld\r\n", "New\r\n", "---\r\ntitle: A\r\n---\r\nNew\r\n",
       true},
      {"own block", "own.md", "---\ntitle: A\n---\nOld", "---\nmine: 1\n---\nNew", "---\nmine: 1\n---\nNew", true},
      {"no block", "plain.md", "Old ünï", "Ünï new", "Ünï new", true},
      {"outside the vault", "../outside.md", "---\nk: v\n---\nold", "New", "---\nk: v\n---\nold", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = vault_ / c.file;
    write_file(path, c.old_file);
    // create_node refuses a file outside the vault: such a row comes from an older release.
    const Json n = create(c.name, "Old", c.written_back ? c.file : std::string());
    ASSERT_TRUE(n.is_object());
    if (!c.written_back) {
      exec_sql(home_ / "app.kavex.desktop/kavex.db",
               "UPDATE nodes SET file_path = '" + path.string() + "' WHERE id = '" + n["id"].get<std::string>() + "'");
    }
    const std::string answer = call("update_node_content", {{"id", n["id"]}, {"content", c.content}});
    EXPECT_EQ(read_file(path), c.written);
    const Json stored = node(n["id"]);
    EXPECT_EQ(stored["markdown_content"], c.content);  // the row holds the text without the block
    if (c.written_back) {
      const std::string sum = sha256sum_of(path);
      EXPECT_EQ(answer, (Json{{"ok", sum}}.dump()));
      EXPECT_EQ(stored["checksum"], sum);
    } else {
      EXPECT_EQ(answer, R"({"ok":null})");
      EXPECT_TRUE(stored["checksum"].is_null());
    }
  }
}

TEST_F(WikilinkFlow, RetitleRenamesTheFileAndRewritesTheLinkingNote) {
  static const struct {
    const char* name;
    bool target_has_file;
  } kCases[] = {{"with a file", true}, {"without a file", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string dir = c.name;
    std::filesystem::create_directories(vault_ / dir);
    write_file(vault_ / dir / "A.md", "---\nk: v\n---\nsee [[B]]");
    if (c.target_has_file) write_file(vault_ / dir / "B.md", "body of B");
    const Json a = create("A", "see [[B]]", dir + "/A.md");
    const Json b = create("B", "body of B", c.target_has_file ? dir + "/B.md" : "");
    ASSERT_TRUE(a.is_object() && b.is_object());

    const Json expected = {
        {"ok",
         {{"filePath", c.target_has_file ? Json((vault_ / dir / "C.md").string()) : Json()},
          {"relinked", Json::array({{{"id", a["id"]}, {"content", "see [[C]]"}}})},
          {"left", Json::array()},
          {"content", nullptr},
          {"checksum", nullptr}}}};
    EXPECT_EQ(call("update_node_title", {{"id", b["id"]}, {"title", "C"}}), expected.dump());

    const Json stored_a = node(a["id"]);
    EXPECT_EQ(stored_a["markdown_content"], "see [[C]]");
    EXPECT_EQ(read_file(vault_ / dir / "A.md"), "---\nk: v\n---\nsee [[C]]");  // written back, block kept
    EXPECT_EQ(stored_a["checksum"], sha256sum_of(vault_ / dir / "A.md"));
    const Json stored_b = node(b["id"]);
    EXPECT_EQ(stored_b["title"], "C");
    if (c.target_has_file) {
      EXPECT_FALSE(std::filesystem::exists(vault_ / dir / "B.md"));
      EXPECT_EQ(read_file(vault_ / dir / "C.md"), "body of B");
      EXPECT_EQ(stored_b["file_path"], (vault_ / dir / "C.md").string());
      EXPECT_EQ(stored_b["checksum"], sha256sum_of(vault_ / dir / "C.md"));  // it had none: the file's
    } else {
      EXPECT_TRUE(stored_b["file_path"].is_null());
    }
    // The edge still joins the two notes: a retitle keeps the link, only its text changes.
    const Json e = edges();
    ASSERT_EQ(e.size(), 1u) << e.dump();
    EXPECT_EQ(e[0]["source_node_id"], a["id"]);
    EXPECT_EQ(e[0]["target_node_id"], b["id"]);
    // The next case starts without them: another note titled C would make [[C]] name two notes.
    ok("delete_edge", {{"id", e[0]["id"]}});
    ok("delete_nodes", {{"ids", {a["id"], b["id"]}}});
  }
}

TEST_F(WikilinkFlow, RetitleToTheSameTitleRelinksNothing) {
  write_file(vault_ / "A.md", "see [[B]]");
  write_file(vault_ / "B.md", "b");
  const Json a = create("A", "see [[B]]", "A.md");
  const Json b = create("B", "b", "B.md");
  ASSERT_TRUE(a.is_object() && b.is_object());
  EXPECT_EQ(call("update_node_title", {{"id", b["id"]}, {"title", "B"}}), R"({"ok":{"filePath":null,"relinked":[],"left":[],"content":null,"checksum":null}})");
  EXPECT_EQ(read_file(vault_ / "A.md"), "see [[B]]");
  EXPECT_EQ(read_file(vault_ / "B.md"), "b");
}

TEST_F(WikilinkFlow, DeletingTheWikilinkEdgeUnlinksTheTextAndItsFile) {
  write_file(vault_ / "A.md", "---\nk: v\n---\nsee [[B]] and [[B|the bee]]");
  const Json a = create("A", "see [[B]] and [[B|the bee]]", "A.md");
  const Json b = create("B", std::nullopt);
  ASSERT_TRUE(a.is_object() && b.is_object());
  const Json e = edges();
  ASSERT_EQ(e.size(), 1u) << e.dump();

  EXPECT_EQ(call("delete_edge", {{"id", e[0]["id"]}}), R"({"ok":null})");
  const Json stored_a = node(a["id"]);
  EXPECT_EQ(stored_a["markdown_content"], "see B and the bee");
  EXPECT_EQ(read_file(vault_ / "A.md"), "---\nk: v\n---\nsee B and the bee");
  EXPECT_EQ(stored_a["checksum"], sha256sum_of(vault_ / "A.md"));
  EXPECT_EQ(edges(), Json::array());
  // Nothing links B any more, so a retitle of B has nothing to rewrite.
  EXPECT_EQ(call("update_node_title", {{"id", b["id"]}, {"title", "C"}}), R"({"ok":{"filePath":null,"relinked":[],"left":[],"content":null,"checksum":null}})");
}

// The editor's save in one call: the text into the file, then the note's links, and the answer
// lists each edge that changed so the interface need not load them all again.
TEST_F(WikilinkFlow, TheEditorsSaveAnswersTheEdgesItChanged) {
  write_file(vault_ / "A.md", "---\nid: a\n---\nplain");
  const std::string a = create("A", "plain", "A.md")["id"];
  const std::string b = create("B", "b")["id"];
  const std::string c = create("C", "c")["id"];
  const std::string d = create("D", "d")["id"];
  const auto link = [&](const std::string& from, const std::string& to) -> std::string {
    return ok("create_edge", {{"input", {{"source_node_id", from}, {"target_node_id", to}, {"link_type", "wikilink"}}}})["id"];
  };
  const auto save = [&](const std::string& text) { return ok("save_node_content", {{"id", a}, {"content", text}}); };
  const auto edge = [&](const std::string& from, const std::string& to) {
    for (const auto& e : edges()) {
      if (e["source_node_id"] == from && e["target_node_id"] == to) return e;
    }
    return Json();
  };

  // A new link: its edge is added; the file takes the text under its front matter.
  Json saved = save("see [[B]]");
  const std::string file_text = "---\nid: a\n---\nsee [[B]]";
  EXPECT_EQ(read_file(vault_ / "A.md"), file_text);
  const Json ab = edge(a, b);
  ASSERT_TRUE(ab.is_object()) << edges().dump();
  EXPECT_EQ(saved.dump(), (Json{{"checksum", core::content_checksum(file_text)},
                                {"edges_added", Json::array({ab})},
                                {"edges_removed", Json::array()}}).dump());

  // The link gone: its edge is removed by id.
  saved = save("see nothing");
  EXPECT_EQ(saved["edges_added"], Json::array());
  EXPECT_EQ(saved["edges_removed"], Json::array({ab["id"]}));
  EXPECT_TRUE(edge(a, b).is_null());

  // Two opposite wikilink edges at the note merge into one undirected edge; a pair elsewhere
  // is left to the whole-table merge.
  const std::string ac = link(a, c), ca = link(c, a);
  const std::string cd = link(c, d), dc = link(d, c);
  saved = save("see [[C]]");
  const std::string kept = std::min(ac, ca), merged = std::max(ac, ca);
  ASSERT_EQ(saved["edges_added"].size(), 1u) << saved.dump();
  EXPECT_EQ(saved["edges_added"][0]["id"], kept);
  EXPECT_EQ(saved["edges_added"][0]["directed"], false);
  EXPECT_EQ(saved["edges_removed"], Json::array({merged}));
  std::vector<std::string> ids;
  for (const auto& e : edges()) ids.push_back(e["id"]);
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> expected{kept, cd, dc};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);

  // A note without a file answers no checksum; an unknown id saves nothing and changes no edge.
  EXPECT_EQ(ok("save_node_content", {{"id", b}, {"content", "see [[D]]"}})["checksum"], nullptr);
  EXPECT_EQ(ok("save_node_content", {{"id", "missing"}, {"content", "see [[D]]"}}).dump(),
            (Json{{"checksum", nullptr}, {"edges_added", Json::array()}, {"edges_removed", Json::array()}}).dump());
  EXPECT_EQ(call("save_node_content", {{"id", a}}),
            R"({"err":"invalid args `content` for command `save_node_content`: command save_node_content missing required key content"})");
  EXPECT_EQ(read_file(vault_ / "A.md"), "---\nid: a\n---\nsee [[C]]");
}

}  // namespace
}  // namespace kavex::testing
