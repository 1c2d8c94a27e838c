// OKF bundles and the backfill through the headless driver: the folder dialog answered from the
// driver's input, a fresh data folder, and real vault files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "ipc_driver.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The test drives one workspace through a cancelled export, a completed export, a backfill and an
// export cut off by the end of input. The helpers build request lines and parse answers, while the
// test plays the user by writing the dialog's answer to the driver's input. The steps share one
// driver and one database, so later counts depend on the notes created earlier.
std::string call(std::string_view cmd, const Json& args) { return Json{{"cmd", cmd}, {"args", args}}.dump(); }

// Parsing without exceptions turns a non-JSON line such as "<no answer>" into a JSON string, so
// the comparison fails and shows the text instead of throwing.
Json parsed(const std::string& line) {
  auto json = Json::parse(line, nullptr, false);
  return json.is_discarded() ? Json(line) : json;
}

std::string ok_string(IpcDriver& driver, std::string_view cmd, const Json& args, std::string_view key) {
  const Json answer = parsed(driver.call(call(cmd, args)));
  EXPECT_TRUE(answer.contains("ok")) << answer;
  return answer.contains("ok") ? std::string(answer["ok"][std::string(key)]) : "";
}

TEST(OkfThroughDriver, ExportsAskingForAFolderAndBackfillsAVault) {
  TempDir home, out, vault;
  IpcDriver driver(home.path());
  ASSERT_EQ(driver.call(call("get_workspaces", Json::object())).substr(0, 6), R"({"ok":)");  // started
  const std::string ws = "w-research";
  // The row is written straight into the driver's database, which gives the workspace a known id
  // and points its vault at the temporary folder.
  exec_sql(home.path() / "app.kavex.desktop/kavex.db",
           "INSERT INTO workspaces (id, name, vault_path, sync_enabled, created_at, updated_at) VALUES ('" + ws +
               "', 'Research', '" + vault.path().string() + "', 0, 1, 1)");
  // Each note covers one case: a plain first line, a heading with no text under it, and a citation
  // with a wikilink.
  for (const auto& [title, text, type] : {std::tuple{"Alpha", "First line", "note"},
                                          std::tuple{"Beta", "# Only a heading", "note"},
                                          std::tuple{"Paper", "See [[Alpha]]", "citation"}}) {
    ok_string(driver, "create_node",
              {{"input", {{"title", title}, {"markdown_content", text}, {"node_type", type}, {"workspace_id", ws}, {"canvas_x", 0}, {"canvas_y", 0}}}},
              "id");
  }

  // Cancelled: null, nothing made.
  ASSERT_TRUE(driver.send(call("export_okf_bundle", {{"workspaceId", ws}})));
  // read_line is needed here because next_answer would put the dialog request aside in others()
  // and keep waiting for an ok or err line.
  EXPECT_EQ(driver.read_line(), std::optional<std::string>(R"({"dialog":"folder","request":{}})"));
  ASSERT_TRUE(driver.send(R"({"dialog":"folder","answer":null})"));
  EXPECT_EQ(driver.next_answer(), R"({"ok":null})");
  EXPECT_TRUE(fs::is_empty(out.path()));

  ASSERT_TRUE(driver.send(call("export_okf_bundle", {{"workspaceId", ws}})));
  ASSERT_TRUE(driver.read_line());
  ASSERT_TRUE(driver.send(Json{{"dialog", "folder"}, {"answer", out.path().string()}}.dump()));
  const Json exported = {{"ok", {{"count", 3}, {"path", (out / "research-okf").string()}}}};
  EXPECT_EQ(driver.next_answer(), exported.dump());
  const std::string index = read_file(out / "research-okf/index.md");
  // Beta has no description, as its only line is a heading. Paper's description keeps the raw
  // wikilink, while its exported file below has it turned into a Markdown link.
  EXPECT_EQ(index,
            "---\nokf_version: \"0.2\"\n---\n\n# Research\n\n# Notes\n* [Alpha](/notes/Alpha.md) - First line\n"
            "* [Beta](/notes/Beta.md)\n\n# Citations\n* [Paper](/citations/Paper.md) - See [[Alpha]]\n");
  EXPECT_TRUE(read_file(out / "research-okf/citations/Paper.md").ends_with("---\n\nSee [Alpha](/notes/Alpha.md)\n"));
  // The match stops after "at: " because the time differs on each run.
  EXPECT_NE(read_file(out / "research-okf/notes/Alpha.md").find("generated:\n  by: kavex/1.6.0\n  at: "),
            std::string::npos);

  // The backfill of a vault file without front matter.
  { std::ofstream(vault / "plain.md") << "Plain"; }
  ok_string(driver, "create_node",
            {{"input",
              {{"title", "Plain"}, {"file_path", (vault / "plain.md").string()}, {"workspace_id", ws}, {"canvas_x", 0}, {"canvas_y", 0}}}},
            "id");
  const Json survey = parsed(driver.call(call("survey_okf_backfill", {{"workspaceId", ws}})));
  // The three earlier notes have no file and Plain has one without front matter, so 3 + 0 + 1 + 0
  // makes the total of 4. Comparing parsed JSON leaves key order out of it.
  EXPECT_EQ(survey, Json::parse(R"({"ok":{"total_nodes":4,"without_file":3,"already_conformant":0,"would_add":1,)"
                                R"("unreadable":0,"would_add_titles":["Plain"]}})"));
  EXPECT_EQ(driver.call(call("apply_okf_backfill", {{"workspaceId", ws}})), R"({"ok":1})");
  EXPECT_TRUE(read_file(vault / "plain.md").starts_with("---\ntype: Note\ntitle: Plain\n"));

  // The input ends while the dialog waits.
  ASSERT_TRUE(driver.send(call("export_okf_bundle", {{"workspaceId", nullptr}})));
  // finish closes the driver's input while the dialog request is still unanswered. Neither that
  // request nor the error was read line by line, so both are found in exit.out.
  auto exit = driver.finish();
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_NE(exit.out.find(R"({"dialog":"folder","request":{}})"), std::string::npos) << exit.out;
  EXPECT_NE(exit.out.find(R"({"err":"The folder dialog closed unexpectedly"})"), std::string::npos) << exit.out;
}

}  // namespace
}  // namespace kavex::testing
